#include <windows.h>

#include <string>

#include "platform/file_system.h"
#include "platform/places.h"
#include "platform/win32/wide.h"

namespace quorvin::platform {
namespace {

// An environment variable's value, "" when it is not set.
std::string environment(const wchar_t* name) {
  std::wstring buf(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return win32::fromWide(std::wstring_view(buf.data(), n));
    buf.resize(n);
  }
}

}  // namespace

std::string windowsFolder() {
  wchar_t buf[MAX_PATH + 1];
  UINT n = GetWindowsDirectoryW(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return "C:\\WINDOWS";
  return win32::fromWide(std::wstring_view(buf, n));
}

int windowsFolderProblem(const std::string& folder) {
  std::wstring wide;
  if (int rc = win32::longPath(folder, &wide)) return rc;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return err::kPathNotFound;
  return err::kSuccess;
}

// The settings live in the registry on Windows; there is no store file.
std::string settingsStorePath() {
  return {};
}

std::string defaultLastFolder() {
  return "C:\\MY DOCUMENTS";
}

std::string homeFolder() {
  const std::string profile = environment(L"USERPROFILE");
  if (!profile.empty()) return profile;
  const std::string drive = environment(L"HOMEDRIVE");
  const std::string path = environment(L"HOMEPATH");
  if (!drive.empty() && !path.empty()) return drive + path;
  return "C:\\";
}

}  // namespace quorvin::platform
