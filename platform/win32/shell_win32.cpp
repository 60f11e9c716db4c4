#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/win32/command_lines.h"

namespace quorvin::platform {

namespace win32 {

std::optional<std::string> folderCommandLine(const std::string& folder) {
  if (folder.find('"') != std::string::npos) return std::nullopt;
  return "start.exe  \"" + folder + "\"";
}

std::optional<std::string> addressCommandLine(const std::string& address) {
  if (address.empty()) return std::nullopt;
  for (unsigned char c : address) {
    if (c <= ' ' || c == '"' || c == 0x7F) return std::nullopt;
  }
  return "start.exe " + address;
}

bool startCommandLine(const std::string& commandLine, int showState) {
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');  // CreateProcessA may write into the command line
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(showState);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace win32

namespace {

// Windows since NT has no start.exe (start is a word of cmd.exe): there the
// shell's own "open" does what start.exe did.
bool shellOpen(const std::string& target) {
  HINSTANCE rc = ShellExecuteA(nullptr, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(rc) > 32;
}

}  // namespace

bool openFolder(const std::string& path) {
  std::optional<std::string> line = win32::folderCommandLine(path);
  if (!line) return false;
  return win32::startCommandLine(*line, SW_HIDE) || shellOpen(path);
}

bool openAddress(const std::string& address) {
  std::optional<std::string> line = win32::addressCommandLine(address);
  if (!line) return false;
  return win32::startCommandLine(*line, SW_HIDE) || shellOpen(address);
}

bool startProgram(const std::string& path) {
  if (path.empty() || path.find('"') != std::string::npos) return false;
  std::string commandLine = "\"" + path + "\"";
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  // The program itself, never a search: the path names the file to start.
  if (!CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::string executablePath() {
  std::string buf(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);  // cut short: try a larger buffer
  }
}

std::vector<std::string> volumeRoots() {
  std::vector<std::string> roots;
  char buf[512];
  DWORD n = GetLogicalDriveStringsA(sizeof buf, buf);
  if (n == 0 || n > sizeof buf) return roots;
  // "C:\", "D:\", ... each ended by a zero byte.
  for (const char* p = buf; *p; p += std::char_traits<char>::length(p) + 1) roots.emplace_back(p);
  return roots;
}

}  // namespace quorvin::platform
