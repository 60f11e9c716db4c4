#pragma once
// Questions about processes: this one, others, and the processors they run on.

#include <cstdint>

namespace quorvin::platform {

// The number of processors this process may run on (at least 1).
unsigned processorCount();

// This process's number, as the system shows it.
uint32_t currentProcessId();

// True when the process with that number on this machine has ended. False
// while it runs, and wherever that cannot be told for sure (POSIX, where a
// number may belong to a process that another pid namespace runs).
bool processEnded(uint32_t id);

}  // namespace quorvin::platform
