#pragma once
// The command lines the program starts on Windows to open a folder or a web
// address through the system command start.exe.

#include <optional>
#include <string>

namespace quorvin::platform::win32 {

// "start.exe", two blanks, the folder in quotation marks. Nothing when the
// folder holds a quotation mark, which would let it end the quoted part and
// add arguments of its own (Windows allows none in a name).
std::optional<std::string> folderCommandLine(const std::string& folder);

// "start.exe", one blank, the address. Nothing when the address holds a
// blank, a quotation mark or a control byte, any of which would split it or
// add arguments.
std::optional<std::string> addressCommandLine(const std::string& address);

// Starts a command line with the show state given (SW_HIDE, SW_SHOWNORMAL),
// as WinExec would, without a command interpreter. False when it could not
// be started.
bool startCommandLine(const std::string& commandLine, int showState);

}  // namespace quorvin::platform::win32
