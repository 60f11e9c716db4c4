// The main of every test program: HOME and the XDG folders point at a
// temporary folder, so that no test touches the real home folder.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  signal(SIGPIPE, SIG_IGN);
  quorvin::test::TempDir home;
  quorvin::test::pointHomeAt(home);
  return RUN_ALL_TESTS();
}
