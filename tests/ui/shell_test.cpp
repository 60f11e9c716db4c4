// The shell seam's POSIX side: the opener gets the path as one argument, with
// no shell in between, and a program is started by its path alone.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/shell.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {
namespace {

// The child writes its file and exits; this waits for it to have done so.
std::string waitForFile(const std::string& path) {
  for (int i = 0; i < 1000 && !exists(path + ".done"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return exists(path + ".done") ? readFile(path) : std::string("(never written)");
}

// A script that records its arguments, one a line.
std::string recorder(const TempDir& dir, const std::string& name, const std::string& out) {
  const std::string path =
      dir.write(name, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >'" + out +
                          "'\ntouch '" + out + ".done'\n");
  chmod(path.c_str(), 0755);
  return path;
}

TEST(Shell, OpenerGetsThePathAsOneArgument) {
  TempDir dir;
  const std::string out = dir / "args";
  recorder(dir, "xdg-open", out);
  const char* oldPath = std::getenv("PATH");
  const std::string saved = oldPath ? oldPath : "";
  setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);
  const std::string hostile = dir.path() + "/a b; touch \"" + dir.path() + "/pwned\" $(id)";
  const bool started = platform::openFolder(hostile);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(started);
  EXPECT_EQ(waitForFile(out), dir.path() + "/xdg-open\n" + hostile + "\n");
  EXPECT_FALSE(exists(dir / "pwned"));
}

TEST(Shell, ProgramIsStartedByItsPathWithNoArguments) {
  TempDir dir;
  const std::string out = dir / "args";
  const std::string program = recorder(dir, "copy of quorvin", out);
  ASSERT_TRUE(platform::startProgram(program));
  EXPECT_EQ(waitForFile(out), program + "\n");
  EXPECT_FALSE(platform::startProgram(dir / "missing"));
}

TEST(Shell, KnowsItsOwnExecutableAndTheDrives) {
  const std::string self = platform::executablePath();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.front(), '/');
  EXPECT_TRUE(exists(self));
  const auto roots = platform::volumeRoots();
  ASSERT_GE(roots.size(), 2u);
  EXPECT_EQ(roots[0], "/");
  EXPECT_EQ(roots[1], std::getenv("HOME"));
}

}  // namespace
}  // namespace quorvin::test
