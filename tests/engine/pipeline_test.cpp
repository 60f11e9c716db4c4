// A file's rewrite cleans by blocks; the bytes are those that the line path
// (LineReader, then FileCleaner line by line) gives, wherever a line end, a
// tag, a comment, the word SCRIPT or a run of spaces meets a block's edge.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/clean_rules.h"
#include "engine/rewriter.h"
#include "engine/text_lines.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/same_bytes.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::readFile;
using test::RunEnv;
using test::sameBytes;

constexpr size_t kBlock = 256 * 1024;

// Copies of line up to at bytes, filled up to at with 'z'; then tail.
std::string upTo(size_t at, const std::string& line, const std::string& tail) {
  std::string s;
  while (s.size() + line.size() <= at) s += line;
  s.append(at - s.size(), 'z');
  return s + tail;
}

std::string repeated(const std::string& piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// The line path: the file read line by line and each line cleaned alone.
std::string byLines(const std::string& path, const CleanRules& rules) {
  std::string text = readFile(path);
  text.resize(std::min(text.size(), text.find('\x1A')));
  const LineEnds ends = rules.detectLineEnds
                            ? detectedLineEnds(text.find('\r') != std::string::npos,
                                               text.find('\n') != std::string::npos)
                            : rules.lineEnds;
  LineReader reader;
  reader.open(path, ends);
  FileCleaner cleaner(rules);
  std::string line;
  std::string cleaned;
  std::string out;
  while (!reader.atEnd()) {
    reader.readLine(line);
    cleaner.clean(line, cleaned);
    out += cleaned;
    out += ends == LineEnds::kKeep ? reader.lastLineEnd() : std::string_view("\r\n");
  }
  reader.close();
  return out;
}

TEST(Pipeline, GivesTheBytesOfTheLinePathAcrossBlockEdges) {
  const std::string page = "<p>a  b</p>   \r\n";
  const std::string lfPage = "<p>a  b</p>   \n";
  const std::string longLine = repeated("w  <i>  x</i>  ", 80000);  // about 1.2 MB
  struct Case {
    const char* label;
    std::string content;
  } cases[] = {
      {"CR LF split across blocks", upTo(kBlock - 1, page, "\r\nc  d  \r\n")},
      {"CR LF split across a slice", upTo(kBlock / 2 - 1, page, "\r\nc  d  \r\n")},
      {"a tag split", upTo(kBlock - 3, page, "<a   href=x   >  t  </a>  \r\n")},
      {"a comment split", upTo(kBlock - 2, page, "<!--  a   b  -->  x  \r\n")},
      {"SCRIPT split",
       upTo(kBlock - 3, page, "SCRIPT  a   b\r\n  c   d\r\n<script>  x  </script> y\r\n")},
      {"spaces split", upTo(kBlock - 2, page, "      \r\nq   r  \r\n")},
      {"a line longer than a block", longLine + "  \r\nx   y\r\n"},
      {"a long line with SCRIPT late", longLine + "script  \r\n<b>  </b>  \r\n"},
      // Past the 8 MiB that the window's markup mode holds of a line before
      // it reads the line ahead to its end, then again.
      {"a line longer than the hold", repeated(" a  <i>  x</i>  ", 600000) + "  \r\nz  \r\n"},
      {"no final line end", "a  b  \r\nc   d   "},
      {"lone CRs", "a  \rb  \r\rc"},
      {"LF only", "a  \nb   c  \n"},
      {"LF only past a block", upTo(kBlock + 5000, lfPage, "end  ")},
      {"a CR past a block of LF lines", upTo(kBlock + 5000, "a  b  \n", "c  \rd\n")},
      {"no line end past a block", repeated("a  ", kBlock / 2)},
      {"the end mark", "a  \r\nb  \x1A"},
  };
  const CleanRules rulesTable[] = {
      {Markup::kPlain, LineEnds::kSystem, false}, {Markup::kClassic, LineEnds::kSystem, false},
      {Markup::kHtml, LineEnds::kSystem, false},  {Markup::kPlain, LineEnds::kKeep, false},
      {Markup::kClassic, LineEnds::kKeep, false}, {Markup::kHtml, LineEnds::kKeep, false},
      {Markup::kPlain, LineEnds::kSystem, true},  {Markup::kClassic, LineEnds::kSystem, true},
      {Markup::kHtml, LineEnds::kSystem, true},
  };
  for (const Case& c : cases) {
    for (const CleanRules& rules : rulesTable) {
      SCOPED_TRACE(std::string(c.label) + ", markup " +
                   std::to_string(static_cast<int>(rules.markup)) + ", ends " +
                   std::to_string(static_cast<int>(rules.lineEnds)) +
                   (rules.detectLineEnds ? ", detected" : ""));
      RunEnv env;
      env.settings.MarkupMode = rules.markup != Markup::kPlain;
      env.run.rules = rules;
      const std::string path = env.dir.write("P.HTM", c.content);
      const std::string expected = byLines(path, rules);
      env.clean("P.HTM");
      EXPECT_TRUE(sameBytes(readFile(path), expected));
      ASSERT_EQ(env.view.reports.size(), 1u);
      EXPECT_EQ(env.view.reports[0].bytesAfter, static_cast<int64_t>(expected.size()));
    }
  }
}

}  // namespace
}  // namespace quorvin
