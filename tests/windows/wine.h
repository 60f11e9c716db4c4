#pragma once
// Whether the tests run under Wine rather than on Windows itself.

#include <windows.h>

namespace quorvin::test {

// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace quorvin::test
