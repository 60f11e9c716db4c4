// --keep-line-ends: LF, CR LF and CR each end a line and stay as they were;
// the window's line ends with --like-window; by default, a file's own when
// it holds LF and no CR, else the window's.

#include <gtest/gtest.h>

#include "tests/cli/cli_fixture.h"

namespace quorvin::test {
namespace {

using LineEndsTest = CliTest;

TEST_F(LineEndsTest, EachLineKeepsItsEndOnlyWithTheOption) {
  struct Case {
    const char* name;
    std::string before, kept, system;
  } cases[] = {
      {"lf", "a  b  \n  c\n", "a b\n c\n", "a b \n c\n\r\n"},
      {"crlf", "a  b  \r\n  c\r\n", "a b\r\n c\r\n", "a b\r\n c\r\n"},
      {"cr", "a  b  \r  c\r", "a b\r c\r", "a b\r\n c\r\n"},
      {"mixed", "a  \nb  \r\nc  \rd  ", "a\nb\r\nc\rd", "a \nb\r\nc\r\nd\r\n"},
      {"lf cr", "a\n\rb", "a\n\rb", "a\n\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    std::string file = write(std::string(c.name) + ".htm", c.before);
    ProcessResult kept = run({"--like-window", "--keep-line-ends", "--no-backup", "--mask",
                              file.substr(root().size() + 1), "."});
    EXPECT_EQ(kept.exitCode, 0) << c.name << kept.err;
    EXPECT_EQ(readFile(file), c.kept) << c.name;
    writeFile(file, c.before);
    ProcessResult system =
        run({"--like-window", "--no-backup", "--mask", file.substr(root().size() + 1), "."});
    EXPECT_EQ(system.exitCode, 0) << c.name;
    EXPECT_EQ(readFile(file), c.system) << c.name;
    writeFile(file, c.before);
    ProcessResult byDefault = run({"--no-backup", "--mask", file.substr(root().size() + 1), "."});
    EXPECT_EQ(byDefault.exitCode, 0) << c.name;
    EXPECT_EQ(readFile(file), std::string(c.name) == "lf" ? c.kept : c.system) << c.name;
  }
}

}  // namespace
}  // namespace quorvin::test
