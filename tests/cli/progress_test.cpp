// The progress line: on a terminal only, one self-updating line, erased at
// the end; nothing of it when standard error is piped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/cli/cli_fixture.h"

namespace quorvin::test {
namespace {

using ProgressTest = CliTest;

// Runs quorvin-clean with standard error on a terminal and standard output on
// /dev/null; returns what reached the terminal.
std::string terminalStderr(const std::vector<std::string>& args) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::vector<char*> argv = {const_cast<char*>(QUORVIN_CLEAN_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, n);
  ::close(master);
  waitpid(pid, nullptr, 0);
  return seen;
}

TEST_F(ProgressTest, DrawnOnATerminalOnlyAndNotWhenQuiet) {
  for (int i = 0; i < 3; ++i) write("p" + std::to_string(i) + ".htm", "a  b\r\n");
  for (const char* jobs : {"1", "3"}) {
    std::string seen = terminalStderr({"-j", jobs, "--no-backup", root()});
    EXPECT_NE(seen.find("\r3 of 3 files, "), std::string::npos) << jobs << ": " << seen;
    EXPECT_NE(seen.find("/s"), std::string::npos) << seen;
    EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K") << "the line is erased at the end";
    EXPECT_EQ(seen.find('\n'), std::string::npos) << "one line, never scrolled";
  }
  EXPECT_EQ(terminalStderr({"-q", "--no-backup", root()}), "");
  EXPECT_EQ(run({"--no-backup", root()}).err, "");
}

}  // namespace
}  // namespace quorvin::test
