// The main of the window's tests on Windows: unlike the other test programs
// it leaves HKEY_CURRENT_USER as it is, since the window under test is
// another process that uses the real key. Run it in a throwaway prefix or
// machine: it deletes HKEY_CURRENT_USER\Software\Ostrevel.
#include <gtest/gtest.h>
#include <windows.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The window under test is aware of each monitor's resolution; so is this
  // program, so that it reads the window's rectangles as they are.
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  if (const auto set = reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext"))))
    set(reinterpret_cast<HANDLE>(-4));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  return RUN_ALL_TESTS();
}
