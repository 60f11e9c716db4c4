#pragma once
// File names that Windows cannot take for the files they are.

#include <string_view>

namespace quorvin::platform {

// Why Windows cannot take a file of this name for the file it is, in words,
// or nullptr for a name like any other. A program that does not ask for a
// path exactly as it stands reaches a device for a reserved name ("CON",
// "com1.htm", "NUL .txt") and another file for one ending in a dot or a
// space, and no Windows program can ask for one holding a character that
// Windows forbids. windowsNameProblem answers for Windows on every system;
// nameProblem for the system the program runs on (nullptr on POSIX).
inline constexpr const char* kReservedDeviceName = "reserved device name";
inline constexpr const char* kNameWindowsCannotOpen = "name Windows cannot open";
const char* windowsNameProblem(std::string_view name);
const char* nameProblem(std::string_view name);

}  // namespace quorvin::platform
