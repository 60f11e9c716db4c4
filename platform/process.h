#pragma once
// Questions about processes: this one, others, and the processors they run on.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvin::platform {

// The number of processors this process may run on (at least 1).
unsigned processorCount();

// This process's number, as the system shows it.
uint32_t currentProcessId();

// True when the process with that number on this machine has ended. False
// while it runs, and wherever that cannot be told for sure (POSIX, where a
// number may belong to a process that another pid namespace runs).
bool processEnded(uint32_t id);

// The program's arguments (argv[0] first) as the file layer spells names:
// on Windows read from the UTF-16 command line and given in UTF-8, so that
// a name the code page cannot hold reaches the program as it is; on POSIX
// argv as it stands.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace quorvin::platform
