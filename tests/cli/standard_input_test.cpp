// quorvin-clean -: standard input cleaned to standard output.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tests/cli/cli_fixture.h"
#include "tests/support/same_bytes.h"

namespace quorvin::test {
namespace {

using StandardInputTest = CliTest;

// One row of a table test: args go to the program as they stand, input to its standard input, and
// output is what must come back byte for byte. A row that holds a NUL has to give the length as
// well, since a plain literal stops at its first NUL.
struct FilterCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string output;
};

// By the window's rules.
TEST_F(StandardInputTest, WritesWhatTheRewriterWouldWrite) {
  // LF is an ordinary byte here: "a  \n  b  \n" is one line whose runs of spaces each shrink to
  // one, and the CR LF it lacks is added after the last LF. An end mark gets no line end of its
  // own, so "a\r\n\x1A" gives just "a\r\n".
  const std::vector<FilterCase> cases = {
      {"line ends become CR LF", {"--like-window", "-"}, "a\r\nb\rc", "a\r\nb\r\nc\r\n"},
      {"CR CR LF keeps the empty line", {"--like-window", "-"}, "a\r\r\nb", "a\r\n\r\nb\r\n"},
      {"LF alone is part of one line", {"--like-window", "-"}, "a  \n  b  \n", "a \n b \n\r\n"},
      {"empty input gives nothing", {"--like-window", "-"}, "", ""},
      {"a last 0x1A is dropped", {"--like-window", "-"}, "a\r\n\x1A", "a\r\n"},
      {"only 0x1A gives nothing", {"--like-window", "-"}, "\x1A", ""},
      {"markup collapses outside tags",
       {"--like-window", "-"},
       "<p   align=center>  text   here </p>  \r\n",
       "<p   align=center> text here </p>\r\n"},
      {"a script block is left alone",
       {"--like-window", "-"},
       "<SCRIPT LANGUAGE=JavaScript>\r\n  var  a = 1;   \r\n</SCRIPT>  \r\n<p>  next  </p>\r\n",
       "<SCRIPT LANGUAGE=JavaScript>\r\n  var  a = 1;\r\n</SCRIPT>\r\n<p> next </p>\r\n"},
      {"--plain only trims", {"--like-window", "--plain", "-"}, "  a   b  \r\n", "  a   b\r\n"},
      {"NUL and high bytes pass",
       {"--like-window", "-"},
       std::string("\0\xA0\xFF  x", 6) + "\r\n",
       std::string("\0\xA0\xFF x", 5) + "\r\n"},
  };
  for (const FilterCase& c : cases) {
    ProcessResult r = run(c.args, c.input);
    EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.output) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

// By the defaults: the HTML-aware cleaner, and LF kept when the input's
// first bytes show LF and no CR, else the window's line ends.
TEST_F(StandardInputTest, DefaultsCleanTodaysPages) {
  // A CR in the first bytes makes LF an ordinary byte: in "a  \r\nb  \n" the second line becomes
  // "b \n" and then gets CR LF. --line-ends=crlf does the same to input with LF alone, while keep
  // lets CR and LF each end a line.
  const std::vector<FilterCase> cases = {
      {"LF kept, pre kept",
       {"-"},
       "<pre>  a  \n</pre>  \n<p>  x  </p>  \n",
       "<pre>  a  \n</pre>\n<p> x </p>\n"},
      {"a quoted > and a script kept",
       {"-"},
       "<a title=\"x  >  y\">  b  </a>  \n<script>  if (a  >  b)  \n</script>  \n",
       "<a title=\"x  >  y\"> b </a>\n<script>  if (a  >  b)  \n</script>\n"},
      {"a CR first: the window's line ends", {"-"}, "a  \r\nb  \n", "a\r\nb \n\r\n"},
      {"no line end: the window's", {"-"}, "no end  ", "no end\r\n"},
      {"--line-ends=keep", {"--line-ends=keep", "-"}, "a  \rb  \n", "a\rb\n"},
      {"--line-ends=crlf", {"--line-ends=crlf", "-"}, "a  \n", "a \n\r\n"},
      {"--markup=classic", {"--markup=classic", "-"}, "<pre>  a</pre>\n", "<pre> a</pre>\n"},
  };
  for (const FilterCase& c : cases) {
    ProcessResult r = run(c.args, c.input);
    EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.output) << c.name;
  }
}

// The output has gone by the time the mark shows that bytes follow it: it
// ends at the mark, as the text does, and the status says so.
TEST_F(StandardInputTest, BytesAfterTheEndMarkEndTheOutputWithAnError) {
  ProcessResult r = run({"-"}, "a   b\r\n\x1Amore  \r\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "a b\r\n");
  EXPECT_NE(r.err.find("0x1A"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
}

// A seekable standard input gives the same result as a pipe, for the end
// mark too.
TEST_F(StandardInputTest, SeekableInputGivesTheSameResult) {
  // 200000 bytes are more than a Linux pipe holds by default (65536), so there the piped runs need
  // several reads. The mark comes before the long text in one row, which is an error, and as the
  // very last byte in another, where it is only dropped.
  const std::string longLine(200000, 'x');
  struct Case {
    std::string input, output;
    int status;
  } cases[] = {
      {"a  b\r\n" + longLine + "  \r\n", "a b\r\n" + longLine + "\r\n", 0},
      {"a  b\x1A" + longLine, "a b\r\n", 3},
      {longLine + "  \x1A", longLine + "\r\n", 0},
  };
  for (const Case& c : cases) {
    std::string file = write("in.txt", c.input);
#ifdef _WIN32
    ProcessResult r = runProcessReading({QUORVIN_CLEAN_EXE, "-"}, file);
#else
    // The shell takes the first argument after the script as $0 and the next as $1, so both paths
    // reach it as data, spaces and all. exec puts quorvin-clean in the shell's place, so the exit
    // status read here is its own.
    ProcessResult r = runProcess(
        {"/bin/sh", "-c", std::string("exec \"$0\" - < \"$1\""), QUORVIN_CLEAN_EXE, file});
#endif
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    EXPECT_TRUE(test::sameBytes(r.out, c.output));
    ProcessResult piped = run({"-"}, c.input);
    EXPECT_EQ(piped.exitCode, c.status) << piped.err;
    EXPECT_TRUE(test::sameBytes(piped.out, c.output));
  }
}

#ifndef _WIN32
// A file given part-read is cleaned from where it stood.
TEST_F(StandardInputTest, SeekableInputIsReadFromWhereItStood) {
  struct Case {
    std::string input, output;
    int status;
  } cases[] = {
      {"skip  \na  b  \r\n", "a b\r\n", 0},
      {"skip\na  b\x1Amore", "a b\r\n", 3},
  };
  for (const Case& c : cases) {
    std::string file = write("in.txt", c.input);
    // The redirection is on the braces, so read and quorvin-clean share one file offset, and read
    // leaves it right after the first newline. A program that went back to the start would put the
    // skipped line in its output.
    ProcessResult r = runProcess(
        {"/bin/sh", "-c", "{ read -r first; exec \"$0\" -; } < \"$1\"", QUORVIN_CLEAN_EXE, file});
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    EXPECT_EQ(r.out, c.output);
  }
}
#endif

// Piped input streams straight through: no temporary file, so a missing
// temporary folder changes nothing.
TEST_F(StandardInputTest, PipedInputNeedsNoTemporaryFolder) {
#ifdef _WIN32
  const std::vector<std::string> names = {"TMP", "TEMP"};
#else
  const std::vector<std::string> names = {"TMPDIR"};
#endif
  std::vector<std::optional<std::string>> saved;
  TempDir dir;
  const std::string missing = dir / "missing";
  for (const std::string& name : names) {
    // The text is copied at once, since a later change of the environment may invalidate the
    // pointer getenv gave. An empty optional records a variable that was not set, which is not the
    // same as one set to nothing.
    const char* was = std::getenv(name.c_str());
    saved.push_back(was ? std::optional<std::string>(was) : std::nullopt);
    setEnv(name, missing);
  }
  ProcessResult r = run({"-"}, "a  b\r\n");
  // Put back before the checks, so later tests in this process find the temporary folder they had.
  for (size_t i = 0; i < names.size(); ++i) {
    if (saved[i])
      setEnv(names[i], *saved[i]);
    else
      unsetEnv(names[i]);
  }
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "a b\r\n");
  EXPECT_EQ(r.err, "");
}

// The last line has no end of its own and gets none, where the defaults give "no end  " a CR LF.
TEST_F(StandardInputTest, KeepLineEndsWritesEachLineWithItsOwnEnd) {
  ProcessResult r = run({"--keep-line-ends", "-"}, "a  \nb  \r\nc  \rd  ");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "a\nb\r\nc\rd");
}

TEST_F(StandardInputTest, HelpVersionAndUsageErrors) {
  ProcessResult help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: quorvin-clean"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos);

  for (const char* option : {"--version", "-V"}) {
    ProcessResult version = run({option});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "quorvin-clean 1.80\n");
  }

  // The empty row is a call with no arguments at all, which is an error too: the program does not
  // fall back to standard input.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus", "-"},
      {},
      {"-j", "0", "."},
      {"--jobs"},
      {"--mask", "*.x", "-"},
      {"--remove-backups", "."},
      {"--remove-backups", "--check"},
      {"a", "b"},
  };
  for (const auto& args : bad) {
    ProcessResult r = run(args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.exitCode, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err.find("Usage: quorvin-clean"), std::string::npos) << shown << r.err;
  }
}

}  // namespace
}  // namespace quorvin::test
