#pragma once
// A Windows file handle as a File of the layer.

#include <windows.h>

#include <memory>

#include "platform/file_system.h"

namespace quorvin::platform::win32 {

// The size, last write, volume and index of a file as the system reports them.
FileStamp stampOf(const BY_HANDLE_FILE_INFORMATION& info);

// A File over handle, which it owns from now on; destroying the File closes
// the handle silently. throughLink: the handle was reached through a link,
// and info() tells a link, never a regular file.
std::unique_ptr<File> fileOverHandle(HANDLE handle, bool throughLink = false);

}  // namespace quorvin::platform::win32
