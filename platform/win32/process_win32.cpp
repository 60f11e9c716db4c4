/*
 * Answers questions about processes: how many processors this one may use, its id, whether another
 * has ended, and its own arguments in UTF-8. The functions share no state and can be called in any
 * order.
 */
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include "platform/process.h"
#include "platform/win32/wide.h"

namespace quorvin::platform {

unsigned processorCount() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    // Each pass clears the lowest set bit, so a mask of binary 1011 takes three passes and gives
    // 3.
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

uint32_t currentProcessId() {
  return GetCurrentProcessId();
}

bool processEnded(uint32_t id) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, id);
  // Other failures, such as access denied, count as still running.
  if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(win32::fromWide(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace quorvin::platform
