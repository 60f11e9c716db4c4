#pragma once
// Whether the tests run under Wine rather than on Windows itself, and what
// only Wine can do: reach the Unix files behind its drives.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/wide.h"

namespace quorvin::test {

// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The Unix path of a Windows path under Wine; "" elsewhere.
inline std::string unixPathOf(const std::string& path) {
  if (!runningUnderWine()) return {};
  using UnixName = char*(CDECL*)(LPCWSTR);
  auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  std::wstring wide;
  if (!unixName || !platform::win32::toWide(path, &wide)) return {};
  char* name = unixName(wide.c_str());
  if (!name) return {};
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Starts the Unix program argv[0] (a Unix path) under Wine, then waits up to
// five seconds for done(): Wine gives no handle to wait on for a Unix
// process. False when it could not be started or done() stayed false.
inline bool runUnix(const std::vector<std::string>& argv, const std::function<bool()>& done) {
  if (!runningUnderWine()) return false;
  std::string command;
  for (const std::string& arg : argv) {
    command += command.empty() ? "\"" : " \"";
    for (char c : arg) {
      if (c == '"') command += '\\';
      command += c;
    }
    command += '"';
  }
  std::wstring line;
  platform::win32::toWide(command, &line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int tries = 0; tries < 200; ++tries) {
    if (done()) return true;
    Sleep(25);
  }
  return false;
}

}  // namespace quorvin::test
