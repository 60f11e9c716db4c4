#include <windows.h>

#include <string>

#include "platform/file_system.h"
#include "platform/win32/handle_io.h"
#include "platform/win32/wide.h"

namespace quorvin::platform {

using win32::fromWide;
using win32::lastError;
using win32::toWide;

std::string temporaryFolder() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return ".";
  std::string folder = fromWide(std::wstring_view(buf, n));
  // "C:\" keeps its separator; any other loses the one the system puts last.
  if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return folder;
}

int createTemporaryFile(std::unique_ptr<File>* out) {
  out->reset();
  std::wstring folder;
  if (!toWide(temporaryFolder(), &folder)) return ERROR_INVALID_NAME;
  wchar_t name[MAX_PATH];
  // Makes the file under a name nobody else has.
  if (GetTempFileNameW(folder.c_str(), L"qvn", 0, name) == 0) return lastError();
  // No sharing: nobody else opens it. The system deletes it when the handle
  // closes, also when the process dies.
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    int code = lastError();
    DeleteFileW(name);
    return code;
  }
  *out = win32::fileOverHandle(h);
  return err::kSuccess;
}

}  // namespace quorvin::platform
