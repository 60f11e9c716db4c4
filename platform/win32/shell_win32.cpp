#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/win32/wide.h"

namespace quorvin::platform {
namespace {

// The layer's paths are UTF-8; the shell is asked in UTF-16.
std::wstring wide(const std::string& text) {
  std::wstring out;
  return win32::toWide(text, &out) ? out : std::wstring();
}

std::string narrow(const std::wstring& text) {
  return win32::fromWide(text);
}

// Windows since NT has no start.exe (start is a word of cmd.exe): the
// shell's own "open" does what it did, the target handed over whole.
bool shellOpen(const std::string& target) {
  const std::wstring what = wide(target);
  if (what.empty()) return false;
  HINSTANCE rc = ShellExecuteW(nullptr, L"open", what.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(rc) > 32;
}

}  // namespace

bool openFolder(const std::string& path) {
  return shellOpen(path);
}

bool openAddress(const std::string& address) {
  return shellOpen(address);
}

bool startProgram(const std::string& path) {
  if (path.empty() || path.find('"') != std::string::npos) return false;
  const std::wstring program = wide(path);
  if (program.empty()) return false;
  std::wstring line = L"\"" + program + L"\"";  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  // The program itself, never a search: the path names the file to start.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::string executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(buf.size() * 2);  // cut short: try a larger buffer
  }
}

std::vector<std::string> volumeRoots() {
  std::vector<std::string> roots;
  wchar_t buf[512];
  const DWORD n = GetLogicalDriveStringsW(sizeof buf / sizeof buf[0], buf);
  if (n == 0 || n > sizeof buf / sizeof buf[0]) return roots;
  // "C:\", "D:\", ... each ended by a zero; drives without a root left out.
  for (const wchar_t* p = buf; *p; p += std::char_traits<wchar_t>::length(p) + 1) {
    const UINT type = GetDriveTypeW(p);
    if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) continue;
    roots.push_back(narrow(p));
  }
  return roots;
}

}  // namespace quorvin::platform
