// quorvin-clean by its defaults, as a new user runs it on today's pages:
// the HTML-aware cleaner, each file's own LF, the masks *.htm;*.html,
// unchanged files left as they are, FOLDER and FILE operands printed as
// given, and a clear error when nothing matches.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quorvin::test {
namespace {

using DefaultsTest = CliTest;

const std::string kPage = "<p>some   text  </p>  \n<pre>\n  int  x;  \n</pre>\n<!--  kept  -->  \n";
const std::string kCleanPage = "<p>some text </p>\n<pre>\n  int  x;  \n</pre>\n<!--  kept  -->\n";

TEST_F(DefaultsTest, ANewUsersRunCleansLfPagesAndLeavesTheRestAlone) {
  write("site/a.html", kPage);
  write("site/sub/B.HTM", kPage);
  const std::string clean = write("site/clean.htm", kCleanPage);
  write("site/notes.txt", "text  \n");
  write("site/a.html.bak", "the user's own copy\n");
  const auto stamp = std::filesystem::last_write_time(clean);
#ifndef _WIN32
  struct stat before {};
  ASSERT_EQ(::stat(clean.c_str(), &before), 0);
#endif

  const ProcessResult r = run({"--no-backup", "site"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            native("site/a.html") + "\n" + native("site/clean.htm") + "\n  unchanged\n" +
                native("site/sub/B.HTM") + "\n" + std::to_string(3 * kCleanPage.size()) + "/" +
                std::to_string(2 * kPage.size() + kCleanPage.size()) + " (" +
                std::to_string(300 * kCleanPage.size() / (2 * kPage.size() + kCleanPage.size())) +
                "%)\n");
  EXPECT_EQ(readFile(at("site/a.html")), kCleanPage);
  EXPECT_EQ(readFile(at("site/sub/B.HTM")), kCleanPage);
  EXPECT_EQ(readFile(at("site/notes.txt")), "text  \n");
  EXPECT_EQ(readFile(at("site/a.html.bak")), "the user's own copy\n");
  EXPECT_FALSE(exists(at("site/clean.htm.bak")));
  EXPECT_EQ(std::filesystem::last_write_time(clean), stamp);
#ifndef _WIN32
  struct stat after {};
  ASSERT_EQ(::stat(clean.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
#endif

  // With backups, a page that changes gets one, an unchanged one keeps the
  // backup it has, and one whose backup name the user's own file has is
  // passed over, that file kept.
  write("site/a.html", kPage);
  write("site/sub/B.HTM", kPage);
  write("site/clean.htm.bak", "older\n");
  const ProcessResult b = run({"site"});
  ASSERT_EQ(b.exitCode, 0) << b.err;
  EXPECT_NE(b.out.find(native("site/a.html") +
                       "\n  passed over: backup name taken by a file Quorvin did not make\n"),
            std::string::npos)
      << b.out;
  EXPECT_EQ(readFile(at("site/a.html")), kPage);
  EXPECT_EQ(readFile(at("site/a.html.bak")), "the user's own copy\n");
  EXPECT_EQ(readFile(at("site/sub/B.HTM.bak")), kPage);
  EXPECT_EQ(readFile(at("site/clean.htm.bak")), "older\n");
}

// No file matching is an error in every mode, unless it is allowed.
TEST_F(DefaultsTest, NoFileMatchingIsAnErrorInEveryMode) {
  write("site/notes.txt", "text  \n");
  write("site/page.htm.txt", "text  \n");
  struct Case {
    std::vector<std::string> args;
    std::string masks;
  } cases[] = {
      {{"site"}, "*.htm;*.html"},
      {{"--check", "site"}, "*.htm;*.html"},
      {{"--diff", "site"}, "*.htm;*.html"},
      {{"--json", "site"}, "*.htm;*.html"},
      {{"-j", "4", "site"}, "*.htm;*.html"},
      {{"--like-window", "site"}, "*.HTM"},
      {{"--mask", "*.php", "--mask", "*.asp;*.jsp", "site"}, "*.php;*.asp;*.jsp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "quorvin-clean: no file matches " + c.masks + " under site\n");
    std::vector<std::string> allowed = c.args;
    allowed.insert(allowed.begin(), "--allow-no-match");
    const ProcessResult a = run(allowed);
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(a.err, "");
  }
  EXPECT_EQ(readFile(at("site/notes.txt")), "text  \n");
}

// Masks: lists, given again, any letter case; a FILE given by name is
// cleaned whatever they say; each path spelled from its operand.
TEST_F(DefaultsTest, MasksAndOperands) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> cleaned;  // of a.htm, b.HTML, c.txt, d.php, sub/e.htm
  } cases[] = {
      {"the default masks", {"t"}, {"t/a.htm", "t/b.HTML", "t/sub/e.htm"}},
      {"one list", {"--mask", "*.txt;*.PHP", "t"}, {"t/c.txt", "t/d.php"}},
      {"given again", {"--mask", "*.txt", "--mask", "d.*", "t"}, {"t/c.txt", "t/d.php"}},
      {"a question mark", {"--mask", "?.htm", "t"}, {"t/a.htm", "t/sub/e.htm"}},
      {"no subfolders", {"--no-subfolders", "t"}, {"t/a.htm", "t/b.HTML"}},
      {"files by name", {"t/c.txt", "t/sub/e.htm"}, {"t/c.txt", "t/sub/e.htm"}},
      {"a file and a folder", {"t/d.php", "t/sub"}, {"t/d.php", "t/sub/e.htm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> all = {"t/a.htm", "t/b.HTML", "t/c.txt", "t/d.php",
                                          "t/sub/e.htm"};
    for (const std::string& f : all) write(f, "a  \n");
    std::vector<std::string> args = {"--no-backup"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string listed;
    for (const std::string& f : c.cleaned) listed += native(f) + "\n";
    EXPECT_EQ(r.out.substr(0, listed.size()), listed);
    for (const std::string& f : all) {
      const bool cleaned = std::find(c.cleaned.begin(), c.cleaned.end(), f) != c.cleaned.end();
      EXPECT_EQ(readFile(at(f)), cleaned ? "a\n" : "a  \n") << f;
    }
  }
}

// A relative FOLDER stays relative in every output.
TEST_F(DefaultsTest, PathsPrintAsGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"--check", "site"}, native("site/a.htm") + ": 4 -> 2 bytes\n"},
      {{"--json", "--check", "site"}, "{\"path\":\"" + native("site/a.htm") + "\","},
      {{"--diff", "--color=never", "site"},
       "--- a/" + native("site/a.htm") + "\n+++ b/" + native("site/a.htm") + "\n"},
      {{"--diff", "--color=never", "./site/"}, "--- a/" + native("./site/a.htm") + "\n"},
  };
  write("site/a.htm", "a  \n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out.substr(0, c.expected.size()), c.expected) << r.out;
  }
}

// --check and --diff take the options of a run (also those of writing),
// and so does standard input; -V as other tools have it.
TEST_F(DefaultsTest, ConventionsOfOtherTools) {
  write("site/a.htm", "a  \n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check", "--no-backup", "-j", "2", "--break-links", "site"},
        {"--diff", "--no-backup", "--fail-fast", "site"},
        {"--check", "-"},
        {"--diff", "-"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const ProcessResult r = run(args, "b  \n");
    EXPECT_EQ(r.exitCode, 1) << r.err;
  }
  EXPECT_EQ(readFile(at("site/a.htm")), "a  \n");

  const ProcessResult v = run({"-V"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, run({"--version"}).out);
  EXPECT_EQ(v.out.rfind("quorvin-clean ", 0), 0u) << v.out;
}

}  // namespace
}  // namespace quorvin::test
