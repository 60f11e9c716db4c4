// The main of the window's tests on Windows: unlike the other test programs
// it leaves HKEY_CURRENT_USER as it is, since the window under test is
// another process that uses the real key. Run it in a throwaway prefix or
// machine: it deletes HKEY_CURRENT_USER\Software\Ostrevel.
#include <gtest/gtest.h>
#include <windows.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  return RUN_ALL_TESTS();
}
