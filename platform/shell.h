#pragma once
// What the program asks of the desktop shell: open a folder or a web address
// with the system's opener, start a program, find its own executable, and
// the drives the window offers.
// None of these goes through a command interpreter: a path or an address is
// always handed over as one argument.

#include <string>
#include <vector>

namespace quorvin::platform {

// Opens a folder in the desktop's file manager. Returns false when the opener
// could not be started; what the opener does afterwards is not reported.
bool openFolder(const std::string& path);

// Opens a web address in the user's browser; false as for openFolder.
bool openAddress(const std::string& address);

// Starts the program at path with no arguments, in a normal window, as an
// independent process. Returns false when it could not be started.
bool startProgram(const std::string& path);

// The full path of the running program's executable ("" when unknown).
std::string executablePath();

// The roots a user recognises as drives. On Windows every drive that has a
// root directory, as "C:\\". Elsewhere "/" first, then the home folder, then
// the mounted media under /media/$USER, /run/media/$USER and /mnt, each an
// existing folder without a trailing separator (except "/").
std::vector<std::string> volumeRoots();

}  // namespace quorvin::platform
