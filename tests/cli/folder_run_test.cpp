// quorvin-clean --like-window FOLDER: the window's Start from the command line.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tests/cli/cli_fixture.h"

namespace quorvin::test {
namespace {

using FolderRunTest = CliTest;

TEST_F(FolderRunTest, PrintsEachFileInWalkOrderThenTheTotals) {
  write("INDEX.HTM", "a   b  \r\n");      // 9 -> 5
  write("b.htm", "ok\r\n");               // 4 -> 4
  write("notes.txt", "x   \r\n");         // not matched
  // The last line has no end, so cleaning adds CR LF and this file grows from 3 bytes to 5.
  write("sub/A.HTM", "abc");              // 3 -> 5
  write("sub/deeper/z.htm", "z  z\r\n");  // 6 -> 5
  write("zz/c.htm", "c\r\n");             // 3 -> 3
  ProcessResult r = run({"--like-window", "-j", "1", "--no-backup", root()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The totals are bytes after over bytes before: 5+4+5+5+3 = 22 and 9+4+3+6+3 = 25, which is 88%.
  // notes.txt counts in neither sum. The folder sub, with deeper inside it, is finished before zz
  // begins.
  std::vector<std::string> expected = {
      at("INDEX.HTM"),        at("b.htm"),    at("sub/A.HTM"),
      at("sub/deeper/z.htm"), at("zz/c.htm"), "22/25 (88%)",
  };
  EXPECT_EQ(linesOf(r.out), expected);
  EXPECT_EQ(readFile(at("INDEX.HTM")), "a b\r\n");
  EXPECT_EQ(readFile(at("sub/A.HTM")), "abc\r\n");
  EXPECT_EQ(readFile(at("notes.txt")), "x   \r\n");
  EXPECT_FALSE(exists(at("INDEX.HTM.bak")));
}

TEST_F(FolderRunTest, OptionsChangeTheWindowsFirstRunSettings) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> files;  // cleaned, relative, in walk order
    std::string topAfter;            // top.htm afterwards
    // Whether top.htm.bak must exist afterwards. It is false for --mask because *.TXT leaves
    // top.htm out of the run, not because backups are off.
    bool backup;
  } cases[] = {
      {"defaults", {}, {"top.htm", "sub/low.htm"}, "a b\r\n", true},
      {"--no-subfolders", {"--no-subfolders"}, {"top.htm"}, "a b\r\n", true},
      {"--mask", {"--mask", "*.TXT"}, {"t.txt", "sub/u.txt"}, "a   b  \r\n", false},
      {"--plain", {"--plain"}, {"top.htm", "sub/low.htm"}, "a   b\r\n", true},
      {"--no-backup", {"--no-backup"}, {"top.htm", "sub/low.htm"}, "a b\r\n", false},
  };
  for (const Case& c : cases) {
    // The case before has cleaned some of these files, so each case writes them again and starts
    // from the same bytes.
    write("top.htm", "a   b  \r\n");
    write("sub/low.htm", "low\r\n");
    write("t.txt", "t\r\n");
    write("sub/u.txt", "u\r\n");
    // A backup left by an earlier case would make the rows that expect none fail. Removing a file
    // that is not there is no error, so the first case passes through here too.
    std::filesystem::remove(at("top.htm.bak"));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--like-window");
    args.push_back(root());
    ProcessResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << c.name << r.err;
    std::vector<std::string> lines = linesOf(r.out);
    // This has to stop the test before pop_back, which is undefined on an empty vector.
    ASSERT_FALSE(lines.empty()) << c.name;
    lines.pop_back();  // the totals
    std::vector<std::string> expected;
    for (const std::string& f : c.files) expected.push_back(at(f));
    EXPECT_EQ(lines, expected) << c.name;
    EXPECT_EQ(readFile(at("top.htm")), c.topAfter) << c.name;
    EXPECT_EQ(exists(at("top.htm.bak")), c.backup) << c.name;
    if (c.backup) {
      EXPECT_EQ(readFile(at("top.htm.bak")), "a   b  \r\n") << c.name;
    }
  }
}

TEST_F(FolderRunTest, ProtectedFilesAreCleanedOrMarkedAsPassedOver) {
  std::string file = write("ro.htm", "a  b\r\n");
  makeReadOnly(file);
  ProcessResult skip = run({"--like-window", "--skip-protected", root()});
  // Passing a file over is no failure: the status stays 0, and the path is still printed, with the
  // reason on the line under it.
  ASSERT_EQ(skip.exitCode, 0) << skip.err;
  std::vector<std::string> lines = linesOf(skip.out);
  ASSERT_EQ(lines.size(), 3u) << skip.out;
  EXPECT_EQ(lines[0], file);
  EXPECT_EQ(lines[1].rfind("  passed over: ", 0), 0u) << lines[1];
  // A file passed over adds to neither sum, and a total of zero bytes is shown as 100%.
  EXPECT_EQ(lines[2], "0/0 (100%)");
  EXPECT_EQ(readFile(file), "a  b\r\n");

  // The first run left the file alone, so the same one serves here: 6 bytes become 5, and 5/6 is
  // cut to 83%.
  ProcessResult clean = run({"--like-window", root()});
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  EXPECT_EQ(linesOf(clean.out), (std::vector<std::string>{file, "5/6 (83%)"}));
  EXPECT_EQ(readFile(file), "a b\r\n");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Cleaning must leave the permission bits read-only for everyone, although the content has
  // changed.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(FolderRunTest, AnOperandThatIsNotThereIsAUsageErrorAndTouchesNothing) {
  std::string file = write("a.htm", "x  \r\n");
  // The missing operand stands alone, after a good folder and after a good file. The last two show
  // that every operand is looked up before work starts on the first.
  for (std::vector<std::string> operands :
       {std::vector<std::string>{at("missing")}, {root(), at("missing")}, {file, "gone.htm"}}) {
    ProcessResult r = run(operands);
    EXPECT_EQ(r.exitCode, 2) << operands.back();
    EXPECT_EQ(r.out, "");
    // rfind with position 0 tests for a prefix, so more text may follow this first line.
    EXPECT_EQ(r.err.rfind("quorvin-clean: No such file or folder: " + operands.back() + "\n", 0),
              0u)
        << r.err;
  }
  // One check after the loop is enough, since no run may have changed the file. The absent backup
  // list shows that none got as far as making a backup.
  EXPECT_EQ(readFile(file), "x  \r\n");
  EXPECT_FALSE(exists(listPath()));
}

// A file that cannot be cleaned ends the run there: standard error names it
// and the reason, the file list marks it failed, and no file after it in
// walk order is touched, however many jobs clean at once.
TEST_F(FolderRunTest, AnErrorEndsTheRunWithThePathAndStatus3) {
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const std::string before = write("t/a.htm", "a  \r\n");
    Uncleanable bad = uncleanable("t", "b", "keep  me\r\n");
    std::vector<std::string> later;
    // Numbers from 100 to 139 have the same width, so the names sort in the order they are made,
    // all after b.
    for (int i = 0; i < 40; ++i)
      later.push_back(write("t/c" + std::to_string(100 + i) + ".htm", "c  \r\n"));
    ProcessResult r = run({"--like-window", "-j", jobs, at("t")});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err.rfind("quorvin-clean: " + bad.reason + " (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("): " + bad.errorPath + "\n"), std::string::npos) << r.err;
    // The message must name the user's file, never the scratch file the cleaning works through.
    EXPECT_EQ(r.err.find("QUORVIN2"), std::string::npos) << r.err;
    // Only a.htm enters the totals, going from 5 bytes to 3; the failed file adds nothing.
    EXPECT_EQ(linesOf(r.out),
              (std::vector<std::string>{before, bad.path, "  failed: " + bad.reason, "3/5 (60%)"}));
    EXPECT_EQ(readFile(before), "a\r\n");
    // Whatever keeps the file from being cleaned is let go before its content is read back.
    bad.held.reset();
    EXPECT_EQ(readFile(bad.path), "keep  me\r\n");
    for (const std::string& path : later) {
      EXPECT_EQ(readFile(path), "c  \r\n") << path;
      EXPECT_FALSE(exists(path + ".bak")) << path;
    }
    // The next job count needs a fresh tree, without the cleaned a.htm and its backup.
    std::filesystem::remove_all(at("t"));
  }
}

TEST_F(FolderRunTest, ABackupListThatCannotBeWrittenEndsTheRunBeforeAnyFile) {
  std::string file = write("a.htm", "a  \r\n");
  std::filesystem::create_directories(std::filesystem::path(listPath()).parent_path());
  writeFile(listPath(), "");
  makeReadOnly(listPath());
  ProcessResult r = run({"--like-window", "."});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "quorvin-clean: File access denied: " + listPath() + "\n");
  EXPECT_EQ(readFile(file), "a  \r\n");
  EXPECT_EQ(run({"--like-window", "--no-backup", "."}).exitCode, 0);
}

#ifndef _WIN32
// A state folder that cannot be written ends a run with backups before any
// file, with its path: read-only itself, or missing in a read-only folder
// that it cannot be made in. Read-only by the owner's write bit, as files
// are, also for root.
TEST_F(FolderRunTest, AStateFolderThatCannotBeWrittenEndsTheRunBeforeAnyFile) {
  const std::string file = write("a.htm", "a  \r\n");
  TempDir home;
  const std::string readOnly = home.mkdir("read-only");
  const std::string made = home.mkdir("made/quorvin");
  struct Case {
    const char* name;
    std::string state;   // XDG_STATE_HOME
    std::string folder;  // the folder the error names
  } cases[] = {
      {"in a read-only folder", readOnly, readOnly + "/quorvin"},
      {"read-only itself", home / "made", made},
  };
  ::chmod(readOnly.c_str(), 0555);
  ::chmod(made.c_str(), 0500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setEnv("XDG_STATE_HOME", c.state);
    const ProcessResult r = run({"--like-window", "."});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "quorvin-clean: State folder cannot be written: " + c.folder + "\n");
    EXPECT_EQ(readFile(file), "a  \r\n");
    EXPECT_FALSE(exists(readOnly + "/quorvin"));
    EXPECT_EQ(run({"--like-window", "--no-backup", "."}).exitCode, 0);
    write("a.htm", "a  \r\n");
  }
  ::chmod(readOnly.c_str(), 0755);
  ::chmod(made.c_str(), 0700);
}
#endif

}  // namespace
}  // namespace quorvin::test
