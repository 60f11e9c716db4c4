// quorvin-clean --restore undoes a run; --diff shows a run before it happens.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/same_bytes.h"

namespace quorvin::test {
namespace {

namespace fs = std::filesystem;

// Every file under root with its content and modification time.
struct Snapshot {
  std::map<std::string, std::string> content;
  // The unit is the platform's own, so these values are only good for comparing with one another.
  // Tests of --restore compare content alone; those that must prove nothing was written compare
  // the whole Snapshot.
  std::map<std::string, int64_t> mtime;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const std::string& root) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), root).string();
    s.content[rel] = readFile(e.path().string());
#ifdef _WIN32
    s.mtime[rel] = fs::last_write_time(e.path()).time_since_epoch().count();
#else
    struct stat st;
    ::stat(e.path().c_str(), &st);
    // Widened before the multiplication, so it is done in 64 bits: 1700000000 seconds become
    // 1.7e18 nanoseconds, under the limit of about 9.2e18.
    s.mtime[rel] = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
  }
  return s;
}

class UndoPreviewTest : public CliTest {
 protected:
  // A tree with CR LF and LF files, dirty and clean, in two folders.
  void writeTree() {
    // crlf.htm, lf.htm and sub/mixed.htm are what a default run changes, and RestoreAfterRun
    // counts on exactly these. other.txt is dirty too but stays outside the default mask; the
    // --mask *.txt row of DiffAgainstCheck needs it.
    write("crlf.htm", "<p>a   b</p>  \r\n<p>c</p>\r\n");
    write("lf.htm", "<p>a   b</p>  \n<p>c</p>\n");
    write("clean.htm", "<p>a b</p>\r\n");
    write("sub/mixed.htm", "x  \r\ny\nz   \r");
    write("sub/clean.htm", "ok\r\n");
    write("other.txt", "not   matched  \r\n");
  }
};

// ---- --restore ----

class RestoreAfterRun : public UndoPreviewTest,
                        public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(RestoreAfterRun, PutsTheTreeBackAsItWasAndASecondRestoreFindsNothing) {
  writeTree();
  const Snapshot before = snapshot(root());
  std::vector<std::string> args = GetParam();
  args.push_back(".");
  ProcessResult cleaned = run(args);
  ASSERT_EQ(cleaned.exitCode, 0) << cleaned.err;
  ASSERT_NE(snapshot(root()).content, before.content);

  ProcessResult restored = run({"--restore"});
  EXPECT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_EQ(snapshot(root()).content, before.content);  // and no backup is left
  // Every file the run cleaned is named, once; the summary comes last.
  std::vector<std::string> lines = linesOf(restored.out);
  ASSERT_FALSE(lines.empty());
  // The window's rules rewrite the clean files too; the command line's leave them.
  const bool window = std::count(args.begin(), args.end(), "--like-window") > 0;
  std::set<std::string> files = {at("crlf.htm"), at("lf.htm"), at("sub/mixed.htm")};
  if (window) files.insert({at("clean.htm"), at("sub/clean.htm")});
  EXPECT_EQ(lines.back(), "Restored " + std::to_string(files.size()) + " files");
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end() - 1), files);
  // The list went with its last record.
  EXPECT_FALSE(exists(listPath()));

  ProcessResult again = run({"--restore"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, "Nothing to restore\n");
  EXPECT_EQ(snapshot(root()).content, before.content);
}

// A new row has to clean the same three files, or the five of --like-window, since the test works
// out the expected names from that one option.
INSTANTIATE_TEST_SUITE_P(
    RunOptions, RestoreAfterRun,
    ::testing::Values(std::vector<std::string>{"--like-window", "-j", "1"},
                      std::vector<std::string>{"--like-window", "-j", "4", "--plain"},
                      std::vector<std::string>{"--like-window", "--keep-line-ends"},
                      std::vector<std::string>{"--like-window", "--plain", "--keep-line-ends"},
                      std::vector<std::string>{"-j", "1"}, std::vector<std::string>{"-j", "4"},
                      std::vector<std::string>{"--markup=classic"},
                      std::vector<std::string>{"--line-ends=crlf", "--plain"}));

// Each file meets one fate after the run: a is untouched, b is edited, c loses its backup and d
// itself is deleted. The run uses one job because the expected output is compared whole, in the
// order a to d.
TEST_F(UndoPreviewTest, EditedAndUnbackedFilesAreLeftAloneUntilForced) {
  write("a.htm", "a  \r\n");
  write("b.htm", "b  \r\n");
  write("c.htm", "c  \r\n");
  write("d.htm", "d  \r\n");
  ASSERT_EQ(run({"-j", "1", "."}).exitCode, 0);
  writeFile(at("b.htm"), "b edited\r\n");
  fs::remove(at("c.htm.bak"));
  fs::remove(at("d.htm"));

  ProcessResult first = run({"--restore"});
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_EQ(first.out, at("a.htm") + "\n" + at("b.htm") + "\n  left alone: edited since the run\n" +
                           at("c.htm") + "\n  left alone: backup missing\n" + at("d.htm") +
                           "\n  left alone: file missing\nRestored 1 file, left 3 alone\n");
  EXPECT_EQ(readFile(at("a.htm")), "a  \r\n");
  EXPECT_EQ(readFile(at("b.htm")), "b edited\r\n");
  EXPECT_EQ(readFile(at("c.htm")), "c\r\n");
  EXPECT_FALSE(exists(at("d.htm")));

  ProcessResult forced = run({"--restore", "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.out;
  // a is back already and c has no backup to use, so --force has only b and d left to do, and the
  // count is 2.
  EXPECT_EQ(forced.out, at("b.htm") + "\n" + at("d.htm") + "\nRestored 2 files\n");
  EXPECT_EQ(readFile(at("b.htm")), "b  \r\n");
  EXPECT_EQ(readFile(at("d.htm")), "d  \r\n");
  EXPECT_FALSE(exists(at("b.htm.bak")));
  EXPECT_FALSE(exists(at("d.htm.bak")));

  EXPECT_EQ(run({"--restore"}).out, "Nothing to restore\n");
}

TEST_F(UndoPreviewTest, RestoreKeepsAReadOnlyFileReadOnly) {
  const std::string file = write("ro.htm", "r  \r\n");
  makeReadOnly(file);
  ASSERT_EQ(run({"-j", "1", "."}).exitCode, 0);
  ASSERT_EQ(readFile(file), "r\r\n");
  ProcessResult r = run({"--restore"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(readFile(file), "r  \r\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(UndoPreviewTest, RestoreWithoutAListFindsNothing) {
  ProcessResult r = run({"--restore"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Nothing to restore\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(UndoPreviewTest, OptionsThatDoNotGoTogetherAreUsageErrors) {
  write("a.htm", "a  \r\n");
  const Snapshot before = snapshot(root());
  // The vector's type is written out since nested braces alone give the loop nothing to deduce it
  // from. No row may be empty, because the message below reads args[0] and args.back().
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--force", "."},
           {"--restore", "."},
           {"--restore", "--plain"},
           {"--restore", "--remove-backups"},
           {"--diff"},
           {"--diff", "-", "."},
           {"-", "."},
           {"--json", "-"},
           {"--restore", "--like-window"},
           {"--remove-backups", "--markup=html"},
           {"--plain", "--markup=html", "."},
           {"--keep-line-ends", "--line-ends=crlf", "."},
           {"--markup=odd", "."},
           {"--line-ends=lf", "."},
           {"--mask", ";", "."},
           {"--diff", "--check", "."},
           {"--diff", "--json", "."},
           {"--diff", "--color=sometimes", "."},
           {"--color=always", "."},
           {"--diff", "missing"},
       }) {
    ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, 2) << args[0] << " " << args.back();
    EXPECT_EQ(r.out, "");
  }
  // a.htm is dirty, so a run that went ahead in spite of the error would show here, in its content
  // or its time.
  EXPECT_EQ(snapshot(root()), before);
}

// ---- --diff ----

// The files a diff names in its "+++ b/" headers, as absolute paths with
// forward slashes (no drive colon on Windows).
std::set<std::string> diffFiles(const std::string& out) {
  std::set<std::string> files;
  for (const std::string& line : linesOf(out))
#ifdef _WIN32
    if (line.rfind("+++ b/", 0) == 0) files.insert(line.substr(6));  // "C/..."
#else
    // The header drops the leading slash of an absolute path: "+++ b/tmp/a.htm" names /tmp/a.htm.
    // The prefix is 6 characters long.
    if (line.rfind("+++ b/", 0) == 0) files.insert("/" + line.substr(6));
#endif
  return files;
}

// The files --check names, each as "PATH: BEFORE -> AFTER bytes", spelled
// as diffFiles spells them.
std::set<std::string> checkFiles(const std::string& out) {
  std::set<std::string> files;
  for (const std::string& line : linesOf(out)) {
    // Searched from the end, so a path that itself holds ": " stays whole: "/t/a: b.htm: 26 -> 22
    // bytes" gives "/t/a: b.htm". Lines without " -> " are passed over.
    const size_t colon = line.rfind(": ");
    if (colon != std::string::npos && line.find(" -> ") != std::string::npos)
      files.insert(platform::forwardSlashPath(line.substr(0, colon)));
  }
  return files;
}

class DiffAgainstCheck : public UndoPreviewTest,
                         public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(DiffAgainstCheck, NamesTheFilesCheckNamesAndTouchesNothing) {
  writeTree();
  const Snapshot before = snapshot(root());
  std::vector<std::string> args = GetParam();
  args.push_back(root());
  std::vector<std::string> checkArgs = args;
  checkArgs.insert(checkArgs.begin(), "--check");
  std::vector<std::string> diffArgs = args;
  diffArgs.insert(diffArgs.begin(), "--diff");

  ProcessResult check = run(checkArgs);
  ProcessResult diff = run(diffArgs);
  EXPECT_EQ(diff.exitCode, check.exitCode) << diff.err;
  EXPECT_EQ(diffFiles(diff.out), checkFiles(check.out));
  // Two empty sets would be equal as well, so at least one file has to be named.
  EXPECT_FALSE(diffFiles(diff.out).empty());
  EXPECT_EQ(diff.out.find('\033'), std::string::npos);  // no colour into a pipe
  EXPECT_EQ(snapshot(root()), before);
  EXPECT_FALSE(exists(listPath()));
}

// Each row must leave something to clean in the tree of writeTree(). The last row holds options
// that concern writing, which a preview has to accept and still write nothing.
INSTANTIATE_TEST_SUITE_P(
    RunOptions, DiffAgainstCheck,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--plain"},
                      std::vector<std::string>{"--keep-line-ends"},
                      std::vector<std::string>{"--no-subfolders"},
                      std::vector<std::string>{"--mask", "*.txt"},
                      std::vector<std::string>{"--like-window"},
                      std::vector<std::string>{"--no-backup", "-j", "4", "--break-links"}));

TEST_F(UndoPreviewTest, DiffOfCrLfAndLfFilesNamesThePathAsGiven) {
  write("site/a.htm", "<p>a   b</p>\r\nsame\r\n");
  write("site/b.htm", "x  \ny\n");
  const std::string a = platform::forwardSlashPath(native("site/a.htm"));
  const std::string b = platform::forwardSlashPath(native("site/b.htm"));
  // --plain leaves the spaces inside a.htm's line alone, so only b.htm differs. By the window's
  // rules its LFs are part of one line without an end, hence the single-line hunk, ^J for each LF
  // and the note on the missing newline; the CR LF a run would add shows as ^M^J.
  ProcessResult r = run({"--diff", "--like-window", "--plain", "site"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "--- a/" + b + "\n" + "+++ b/" + b + "\n" +
                       "@@ -1 +1 @@\n"
                       "-x  ^Jy^J\n"
                       "\\ No newline at end of file\n"
                       "+x  ^Jy^J^M^J\n");

  r = run({"--diff", "--like-window", native("site/")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "--- a/" + a + "\n" + "+++ b/" + a + "\n" +
                       "@@ -1,2 +1,2 @@\n"
                       "-<p>a   b</p>\n"
                       "+<p>a b</p>\n"
                       " same\n"
                       "--- a/" +
                       b + "\n" + "+++ b/" + b + "\n" +
                       "@@ -1 +1 @@\n"
                       "-x  ^Jy^J\n"
                       "\\ No newline at end of file\n"
                       "+x ^Jy^J^M^J\n");

  // Keeping line ends makes each LF in b.htm end a line, so the hunk now counts two lines and y is
  // mere context. The codes are ANSI colours: 36 cyan for the hunk header, 31 red for removed, 32
  // green for added, 0 to reset.
  r = run({"--diff", "--like-window", "--keep-line-ends", "--color=always", "site"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("\033[36m@@ -1,2 +1,2 @@\033[0m\n"
                       "\033[31m-x  \033[0m\n"
                       "\033[32m+x\033[0m\n"
                       " y\n"),
            std::string::npos)
      << r.out;
}

// By default each file keeps its own line ends and the HTML-aware cleaner
// leaves pre alone; NO_COLOR turns colour off unless it is asked for.
TEST_F(UndoPreviewTest, DiffFollowsTheDefaultsAndNoColor) {
  write("site/a.html", "<pre>a   b</pre>  \n<p>c   d</p>\n");
  write("site/b.htm", "x  \r\ny\r\n");
  const std::string a = platform::forwardSlashPath(native("site/a.html"));
  const std::string b = platform::forwardSlashPath(native("site/b.htm"));
  // Both lines of a.html change, the first only at its end, since the three spaces inside pre
  // stay. b.htm keeps its CR LF ends, and its diff shows no ^M.
  const std::string expected =
      "--- a/" + a + "\n+++ b/" + a + "\n@@ -1,2 +1,2 @@\n" +
      "-<pre>a   b</pre>  \n+<pre>a   b</pre>\n-<p>c   d</p>\n+<p>c d</p>\n" + "--- a/" + b +
      "\n+++ b/" + b + "\n@@ -1,2 +1,2 @@\n-x  \n+x\n y\n";
  ProcessResult r = run({"--diff", "site"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, expected);

  // Set for the next two runs and unset before the checks, so that it cannot reach a later run.
  setEnv("NO_COLOR", "1");
  ProcessResult plain = run({"--diff", "--color=auto", "site"});
  ProcessResult asked = run({"--diff", "--color=always", "site"});
  unsetEnv("NO_COLOR");
  EXPECT_EQ(plain.out, r.out);
  EXPECT_NE(asked.out.find("\033[31m"), std::string::npos);

  // Standard input, named "-", as a file of its content would be.
  ProcessResult in = run({"--diff", "-"}, "<pre>a   b</pre>  \n<p>c   d</p>\n");
  EXPECT_EQ(in.exitCode, 1) << in.err;
  EXPECT_EQ(in.out,
            "--- a/-\n+++ b/-\n@@ -1,2 +1,2 @@\n"
            "-<pre>a   b</pre>  \n+<pre>a   b</pre>\n-<p>c   d</p>\n+<p>c d</p>\n");
  // Status 0 means no difference and 1 means some, as with diff itself.
  EXPECT_EQ(run({"--diff", "-"}, "clean\n").exitCode, 0);
}

TEST_F(UndoPreviewTest, DiffOfACleanTreeSaysNothing) {
  write("a.htm", "<p>a b</p>\r\n");
  // A single empty line is already clean, so this file gets no header either and the status is 0.
  write("sub/b.htm", "\r\n");
  ProcessResult r = run({"--diff", "."});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// A line longer than a diff holds at once, from standard input: the "-" line
// is the input, the "+" line what a run makes of a file of it, each one
// line, coloured once. In the window's markup mode the word SCRIPT at its
// end decides how all of it is cleaned.
TEST_F(UndoPreviewTest, DiffOfALongLineShowsItWholeInBoundedMemory) {
  std::string line;
  while (line.size() < 9 * 1024 * 1024) line += "<b>a</b>   c  ";
  line += "SCRIPT  ";
  const std::string input = line + "\r\n";
  for (const char* markup : {"html", "classic", "plain"}) {
    for (bool colour : {false, true}) {
      SCOPED_TRACE(testing::Message() << markup << (colour ? ", coloured" : ""));
      const std::string file = write("long.htm", input);
      const ProcessResult cleanedRun = run({"--markup", markup, "--no-backup", "-q", file});
      ASSERT_EQ(cleanedRun.exitCode, 0) << cleanedRun.err;
      std::string cleaned = readFile(file);
      ASSERT_TRUE(cleaned.ends_with("\r\n"));
      cleaned.resize(cleaned.size() - 2);
      ASSERT_NE(cleaned, line);
      const auto paint = [colour](const char* code, const std::string& text) {
        return colour ? std::string(code) + text + "\033[0m\n" : text + "\n";
      };
      const std::string expected = paint("\033[1m", "--- a/-") + paint("\033[1m", "+++ b/-") +
                                   paint("\033[36m", "@@ -1 +1 @@") +
                                   paint("\033[31m", "-" + line) + paint("\033[32m", "+" + cleaned);
      const ProcessResult diff = run(
          {"--diff", "--markup", markup, colour ? "--color=always" : "--color=never", "-"}, input);
      EXPECT_EQ(diff.exitCode, 1) << diff.err;
      EXPECT_TRUE(sameBytes(diff.out, expected));
    }
  }
}

}  // namespace
}  // namespace quorvin::test
