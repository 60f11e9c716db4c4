// The main of every test program on Windows: HOME and the XDG folders point
// at a temporary folder, as on POSIX, and HKEY_CURRENT_USER is a temporary
// key of its own, so that no test touches the user's real settings.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// HKEY_CURRENT_USER\Software\Quorvin tests\<process id> stands in for
// HKEY_CURRENT_USER while the tests run, and goes with them.
class ScratchUserKey {
 public:
  ScratchUserKey() {
    char name[80];
    std::snprintf(name, sizeof name, "Software\\Quorvin tests\\%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    name_ = name;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    if (RegOverridePredefKey(HKEY_CURRENT_USER, key_) != ERROR_SUCCESS) {
      RegCloseKey(key_);
      key_ = nullptr;
    }
  }
  ~ScratchUserKey() {
    if (!key_) return;
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(key_);
    RegDeleteTreeA(HKEY_CURRENT_USER, name_.c_str());
  }
  bool active() const { return key_ != nullptr; }

 private:
  std::string name_;
  HKEY key_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // No error boxes: a test that crashes must end, not wait for a click.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ScratchUserKey user;
  if (!user.active()) {
    std::fprintf(stderr, "cannot give the tests a registry key of their own\n");
    return 2;
  }
  quorvin::test::TempDir home;
  _putenv_s("HOME", home.path().c_str());
  _putenv_s("XDG_CONFIG_HOME", home.mkdir("config").c_str());
  _putenv_s("XDG_STATE_HOME", home.mkdir("state").c_str());
  _putenv_s("QT_QPA_PLATFORM", "offscreen");
  return RUN_ALL_TESTS();
}
