// The main of the window's tests: HOME and the XDG folders point at a
// temporary folder, and one QApplication on the offscreen platform serves
// every test.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  signal(SIGPIPE, SIG_IGN);
  quorvin::test::TempDir home;
  std::filesystem::create_directories(home / "config");
  std::filesystem::create_directories(home / "state");
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // A test closes windows; that must not end anything.
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
