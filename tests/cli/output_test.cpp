// Standard output that cannot be written (a full disk): every mode that
// writes to it says so on standard error and exits 3, as cat does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"

namespace quorvin::test {
namespace {

class OutputTest : public CliTest {
 protected:
  // quorvin-clean with the arguments, its standard output /dev/full.
  ProcessResult runToFullDisk(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                     QUORVIN_CLEAN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv);
  }
};

TEST_F(OutputTest, AWriteToAFullDiskIsAnErrorInEveryMode) {
  const std::string diskFull = "quorvin-clean: I/O error 112 (disk full): standard output\n";
  // Where stdio keeps only that a write failed, not why.
  const std::string writeFault = "quorvin-clean: I/O error 29 (write fault): standard output\n";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    bool makesBackups;  // run first with backups, so that the list names some
    bool why;           // the reason is always told (not only when stdio kept it)
  };
  const std::vector<Case> cases = {
      {"run", {"-j", "1", "--no-backup", "T"}, false, true},
      {"run, 4 jobs", {"-j", "4", "--no-backup", "T"}, false, true},
      {"--check", {"--check", "T"}, false, true},
      {"--json", {"--json", "--no-backup", "T"}, false, true},
      {"--diff", {"--diff", "T"}, false, false},
      {"--restore", {"--restore"}, true, false},
      {"--remove-backups", {"--remove-backups"}, true, false},
      {"--help", {"--help"}, false, true},
      {"--version", {"--version"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(at("T"));
    for (int i = 0; i < 30; ++i) write("T/p" + std::to_string(i) + ".htm", "a   b  \r\n");
    if (c.makesBackups) {
      ASSERT_EQ(run({"-j", "1", at("T")}).exitCode, 0);
    }
    std::vector<std::string> args = c.args;
    if (args.back() == "T") args.back() = at("T");
    const ProcessResult r = runToFullDisk(args);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err == diskFull || (!c.why && r.err == writeFault)) << r.err;
  }

  // With nothing to write, nothing fails.
  const ProcessResult quiet = runToFullDisk({"-q", "--no-backup", at("T")});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace quorvin::test
