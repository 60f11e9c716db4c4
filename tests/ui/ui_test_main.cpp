// The main of the window's tests: HOME and the XDG folders point at a
// temporary folder, and one QApplication on the offscreen platform serves
// every test.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>

#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  signal(SIGPIPE, SIG_IGN);
  quorvin::test::TempDir home;
  quorvin::test::pointHomeAt(home);
  QApplication app(argc, argv);
  // A test closes windows; that must not end anything.
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
