#include "engine/preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/io_error.h"
#include "tests/support/io_error_check.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::TempDir;

// Holds copies, so it outlives the temporary folder; kinds[i] belongs to the i-th line of text.
struct Preview {
  bool changed = false;
  std::string text;  // every line followed by LF
  std::vector<DiffLine> kinds;
};

Preview previewOf(const std::string& content, PreviewOptions options = {},
                  const std::string& shown = "site/x.htm") {
  TempDir dir;
  const std::string path = dir.write("x.htm", content);
  Preview p;
  p.changed =
      previewFile(path, shown, options, [&](DiffLine kind, std::string_view line, bool more) {
        p.text.append(line);
        if (more) return;
        p.text.append("\n");
        p.kinds.push_back(kind);
      });
  return p;
}

// n lines "l1" .. "ln", each ended by CR LF, with the lines in dirty getting
// two trailing spaces.
std::string numbered(int n, const std::vector<int>& dirty) {
  // For example, numbered(3, {2}) gives "l1", "l2" with two trailing spaces and "l3", each
  // followed by CR LF.
  std::string out;
  for (int i = 1; i <= n; ++i) {
    out += "l" + std::to_string(i);
    for (int d : dirty)
      if (d == i) out += "  ";
    out += "\r\n";
  }
  return out;
}

// Must match previewOf's default for shown, since the tables add only what follows the headers.
constexpr const char* kHeaders = "--- a/site/x.htm\n+++ b/site/x.htm\n";

struct PreviewCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::string content;
  bool markup;
  LineEnds ends;
  std::string expected;  // after the headers; empty when nothing changes
};

class PreviewTable : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewTable, ShowsEveryChangeWithThreeLinesOfContext) {
  const PreviewCase& c = GetParam();
  Preview p = previewOf(c.content, {{c.markup ? Markup::kClassic : Markup::kPlain, c.ends}, 3});
  EXPECT_EQ(p.changed, !c.expected.empty());
  EXPECT_EQ(p.text, c.expected.empty() ? "" : kHeaders + c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PreviewTable,
    ::testing::Values(
        PreviewCase{"clean_crlf", "<p>a b</p>\r\nc\r\n", true, LineEnds::kSystem, ""},
        PreviewCase{"clean_lf_kept", "a\nb\n", true, LineEnds::kKeep, ""},
        PreviewCase{"one_line", "<p>a   b</p>  \r\n", true, LineEnds::kSystem,
                    "@@ -1 +1 @@\n-<p>a   b</p>  \n+<p>a b</p>\n"},
        PreviewCase{"plain_keeps_inner_runs", "a   b  \r\n", false, LineEnds::kSystem,
                    "@@ -1 +1 @@\n-a   b  \n+a   b\n"},
        PreviewCase{"context_clipped_at_both_ends", numbered(10, {5}), false, LineEnds::kSystem,
                    "@@ -2,7 +2,7 @@\n l2\n l3\n l4\n-l5  \n+l5\n l6\n l7\n l8\n"},
        PreviewCase{"changes_six_apart_join", numbered(12, {2, 9}), false, LineEnds::kSystem,
                    "@@ -1,12 +1,12 @@\n l1\n-l2  \n+l2\n l3\n l4\n l5\n l6\n l7\n l8\n-l9  \n"
                    "+l9\n l10\n l11\n l12\n"},
        PreviewCase{"changes_seven_apart_split", numbered(14, {2, 10}), false, LineEnds::kSystem,
                    "@@ -1,5 +1,5 @@\n l1\n-l2  \n+l2\n l3\n l4\n l5\n"
                    "@@ -7,7 +7,7 @@\n l7\n l8\n l9\n-l10  \n+l10\n l11\n l12\n l13\n"},
        PreviewCase{"adjacent_changes_pair_up", "a \r\nb \r\n", false, LineEnds::kSystem,
                    "@@ -1,2 +1,2 @@\n-a \n+a\n-b \n+b\n"},
        PreviewCase{"lf_file_is_one_line", "a  \nb\n", false, LineEnds::kSystem,
                    "@@ -1 +1 @@\n-a  ^Jb^J\n\\ No newline at end of file\n+a  ^Jb^J^M^J\n"},
        PreviewCase{"missing_final_line_end", "a\r\nb", false, LineEnds::kSystem,
                    "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b^M^J\n"},
        PreviewCase{"lone_cr_gains_lf", "a\rb\r\n", false, LineEnds::kSystem,
                    "@@ -1,2 +1,2 @@\n-a^M\n+a^M^J\n b\n"},
        PreviewCase{"kept_lf_ends", "a  \nb\n", true, LineEnds::kKeep,
                    "@@ -1,2 +1,2 @@\n-a  \n+a\n b\n"},
        PreviewCase{"kept_missing_end_on_context", "a \nb", false, LineEnds::kKeep,
                    "@@ -1,2 +1,2 @@\n-a \n+a\n b\n\\ No newline at end of file\n"},
        PreviewCase{"dropped_end_mark", "a\r\n\x1A", false, LineEnds::kSystem,
                    "@@ -1,2 +1 @@\n a\n-^Z\n\\ No newline at end of file\n"},
        PreviewCase{"only_end_mark", "\x1A", false, LineEnds::kSystem,
                    "@@ -1 +0,0 @@\n-^Z\n\\ No newline at end of file\n"},
        PreviewCase{"markup_state_spans_lines", "<a\r\nhref=x  y>  b  c\r\n", true,
                    LineEnds::kSystem,
                    "@@ -1,2 +1,2 @@\n <a\n-href=x  y>  b  c\n+href=x  y> b c\n"},
        PreviewCase{"empty_file", "", true, LineEnds::kSystem, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Preview, KindsLetATerminalColourEachLine) {
  Preview p = previewOf("a \r\n", {{Markup::kPlain, LineEnds::kSystem}, 3});
  EXPECT_EQ(p.kinds,
            (std::vector<DiffLine>{DiffLine::kOldHeader, DiffLine::kNewHeader, DiffLine::kHunk,
                                   DiffLine::kRemoved, DiffLine::kAdded}));
}

TEST(Preview, HeadersNameThePathAsGivenUnderAAndB) {
  Preview p = previewOf("a \r\n", {{Markup::kPlain, LineEnds::kSystem}, 3}, "/srv/www/a b.htm");
  EXPECT_EQ(p.text.substr(0, p.text.find("@@")), "--- a/srv/www/a b.htm\n+++ b/srv/www/a b.htm\n");
}

// The rules of the command line's runs: each file's own line ends, and the
// HTML-aware cleaner.
TEST(Preview, FollowsTheLineEndsAndTheCleanerOfTheRun) {
  PreviewOptions rules;
  rules.rules.markup = Markup::kHtml;
  rules.rules.detectLineEnds = true;
  struct Case {
    const char* label;
    std::string content;
    std::string expected;  // after the headers
  } cases[] = {
      {"LF kept, pre untouched", "<pre>a   b</pre>  \nc   d\n",
       "@@ -1,2 +1,2 @@\n-<pre>a   b</pre>  \n+<pre>a   b</pre>\n-c   d\n+c d\n"},
      {"CR LF: lines as the window reads them", "a  \r\nb\r\n", "@@ -1,2 +1,2 @@\n-a  \n+a\n b\n"},
      {"a CR among LF lines: one line gaining its LF", "a\nb\r",
       "@@ -1 +1 @@\n-a^Jb^M\n+a^Jb^M^J\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(previewOf(c.content, rules).text, kHeaders + c.expected);
  }
  EXPECT_FALSE(previewOf("a\nb\n", rules).changed);
}

TEST(Preview, MissingFileThrows) {
  TempDir dir;
  EXPECT_TRUE(test::throwsIoError(
      [&] {
        previewFile(dir / "none.htm", "none.htm", {}, [](DiffLine, std::string_view, bool) {});
      },
      platform::err::kFileNotFound));
}

}  // namespace
}  // namespace quorvin
