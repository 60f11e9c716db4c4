#pragma once
// Claims on files that other processes see (File::claim on Windows).

#include <windows.h>

#include <memory>

#include "platform/file_system.h"

namespace quorvin::platform::win32 {

// Claims the file that handle is open on, by its volume and index, as
// File::claim promises: 32 while another process holds a claim on it.
int claimFile(HANDLE handle, std::unique_ptr<FileClaim>* out);

}  // namespace quorvin::platform::win32
