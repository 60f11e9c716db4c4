#include <windows.h>

#include "platform/file_system.h"
#include "platform/locks.h"
#include "platform/win32/wide.h"

namespace quorvin::platform {
namespace {

using win32::lastError;

// The long form of path, "" when there is none.
std::wstring longForm(const std::string& path, int* rc) {
  std::wstring wide;
  *rc = win32::longPath(path, &wide);
  return wide;
}

class FileLockWin32 : public HeldLock {
 public:
  explicit FileLockWin32(HANDLE handle) : handle_(handle) {}
  ~FileLockWin32() override {
    OVERLAPPED at{};
    UnlockFileEx(handle_, 0, 1, 0, &at);
    CloseHandle(handle_);
  }

 private:
  HANDLE handle_;
};

// Opened with no sharing and deleted when closed, so that it is gone the
// moment its holder is, however the holder ends.
class LiveMarkWin32 : public HeldLock {
 public:
  explicit LiveMarkWin32(HANDLE handle) : handle_(handle) {}
  ~LiveMarkWin32() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

int lockFile(const std::string& path, std::unique_ptr<HeldLock>* out) {
  int rc = 0;
  const std::wstring wide = longForm(path, &rc);
  if (rc != 0) return rc;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    const int code = lastError();
    CloseHandle(h);
    return code;
  }
  *out = std::make_unique<FileLockWin32>(h);
  return err::kSuccess;
}

int holdLiveMark(const std::string& path, std::unique_ptr<HeldLock>* out) {
  int rc = 0;
  const std::wstring wide = longForm(path, &rc);
  if (rc != 0) return rc;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const int code = lastError();
    return code == ERROR_FILE_EXISTS ? err::kAlreadyExists : code;
  }
  *out = std::make_unique<LiveMarkWin32>(h);
  return err::kSuccess;
}

bool liveMarkHeld(const std::string& path) {
  int rc = 0;
  const std::wstring wide = longForm(path, &rc);
  if (rc != 0) return true;  // cannot be told
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  const DWORD code = GetLastError();
  // Access is denied to a mark whose delete is pending: its holder closed it.
  return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND &&
         code != ERROR_ACCESS_DENIED;
}

void removeDeadMark(const std::string& path) {
  // Refused while the holder has it open; the system deletes it when the holder goes.
  int rc = 0;
  const std::wstring wide = longForm(path, &rc);
  if (rc == 0) DeleteFileW(wide.c_str());
}

}  // namespace quorvin::platform
