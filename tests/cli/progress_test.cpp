// The progress line: on a terminal only, one self-updating line, erased at
// the end; nothing of it when standard error is piped. The diff's colours on
// a terminal, unless NO_COLOR says otherwise.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/cli/cli_fixture.h"

namespace quorvin::test {
namespace {

using ProgressTest = CliTest;

// Runs quorvin-clean with standard error (or standard output) on a terminal
// and the other on /dev/null; returns what reached the terminal.
std::string onTerminal(const std::vector<std::string>& args, int terminalFd) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, terminalFd == 2 ? 1 : 2);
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

std::string terminalStderr(const std::vector<std::string>& args) {
  return onTerminal(args, 2);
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

// NO_COLOR, set and not empty, turns the diff's colours off on a terminal;
// --color=always still has them.
TEST_F(ProgressTest, DiffColoursOnATerminalUnlessNoColor) {
  write("site/a.htm", "a  \n");
  struct Case {
    const char* noColor;  // nullptr: unset
    const char* color;
    bool colours;
  } cases[] = {
      {nullptr, "--color=auto", true},   {"", "--color=auto", true},
      {"1", "--color=auto", false},      {"1", "--color=always", true},
      {nullptr, "--color=never", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.noColor ? c.noColor : "unset") + " " + c.color);
    if (c.noColor)
      setEnv("NO_COLOR", c.noColor);
    else
      unsetEnv("NO_COLOR");
    const std::string seen = onTerminal({"--diff", c.color, at("site")}, 1);
    EXPECT_NE(seen.find("a  "), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\033[31m") != std::string::npos, c.colours) << seen;
  }
  unsetEnv("NO_COLOR");
}

}  // namespace
}  // namespace quorvin::test
