#pragma once
// The application's standard error box: how an exception that leaves an
// event handler is worded and captioned.

#include <exception>
#include <string>

#include "form/seams.h"

namespace quorvin {

// The message with "." appended when its last byte sorts after "." (bytes
// compared unsigned); an empty message stays empty.
std::string errorBoxText(const std::string& message);

// The application's title: the executable's file name without its folder,
// cut at its first dot, every byte after the first in lower case
// ("/usr/bin/quorvin" gives "quorvin", "C:\\TOOLS\\QUORVIN.EXE" "Quorvin").
std::string applicationTitle(const std::string& executablePath);

// The message of whatever was thrown.
std::string exceptionMessage(std::exception_ptr error);

// Shows the error box for error through the seams, owned by the window.
void showErrorBox(const WindowSeams& seams, std::exception_ptr error);

}  // namespace quorvin
