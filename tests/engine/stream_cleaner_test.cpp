#include "engine/stream_cleaner.h"
#include "engine/clean_path.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/html_cleaner.h"
#include "engine/io_error.h"
#include "engine/line_cleaner.h"
#include "engine/text_lines.h"
#include "tests/engine/clean_paths.h"
#include "tests/support/memory_file.h"
#include "tests/support/same_bytes.h"

namespace quorvin {
namespace {

using test::MemoryFile;
using test::PathSelection;
using test::sameBytes;

class StringSink : public ByteSink {
 public:
  void write(const char* bytes, size_t n) override {
    text.append(bytes, n);
    ++writes;
  }
  std::string text;
  size_t writes = 0;
};

// What the line reader, the line cleaner and the line writer make of input.
std::string reference(const std::string& input, LineEnds ends, bool markup) {
  LineReader reader;
  reader.open(std::make_unique<MemoryFile>(input, std::vector<size_t>{}), "reference", ends);
  CleanState state;
  std::string out;
  std::string line;
  while (!reader.atEnd()) {
    reader.readLine(line);
    out += cleanLine(line, markup, state);
    out += ends == LineEnds::kKeep ? reader.lastLineEnd() : std::string_view("\r\n");
  }
  return out;
}

// What HtmlCleaner makes of input fed whole lines, as the line reader
// gives them, on the scalar path, with the line ends the line writer gives.
std::string htmlReference(const std::string& input, LineEnds ends) {
  const CleanPath saved = selectedCleanPath();
  selectCleanPath(CleanPath::kScalar);
  LineReader reader;
  reader.open(std::make_unique<MemoryFile>(input, std::vector<size_t>{}), "reference", ends);
  HtmlCleaner cleaner;
  std::string out;
  std::string line;
  while (!reader.atEnd()) {
    reader.readLine(line);
    cleaner.clean(line, out);
    cleaner.endLine(out);
    out += ends == LineEnds::kKeep ? reader.lastLineEnd() : std::string_view("\r\n");
  }
  selectCleanPath(saved);
  return out;
}

struct Cleaned {
  std::string out;
  StreamResult result;
  bool tooLong = false;
  size_t bytesRead = 0;
};

Cleaned cleanWith(const std::string& input, CleanRules rules, StreamLimits limits,
                  std::vector<size_t> rhythm = {}, bool seekable = true) {
  MemoryFile file(input, std::move(rhythm), seekable);
  StringSink sink;
  StreamCleaner cleaner(rules, limits);
  Cleaned c;
  try {
    c.result = cleaner.clean(file, "input", sink);
  } catch (const LineTooLong&) {
    c.tooLong = true;
  }
  c.out = sink.text;
  c.bytesRead = file.bytesRead();
  return c;
}

// Random texts made of the bytes the rules look at, with runs of spaces,
// the word in several letter cases, tags, every line end and now and then
// an end-of-text mark; with html, also the tags, quotes and comments that
// the HTML cleaner looks at.
std::string randomText(std::mt19937& rng, size_t size, bool html = false) {
  static const std::vector<std::string> common = {
      " ",   "  ",    "     ", "<",      ">",      "\r",        "\n", "\r\n",  "a",
      "x",   "\t",    "\xA0",  "script", "SCRIPT", "sCrIpT",    "sc", "scrip", "ript",
      "<p>", "</b> ", "\x1A",  "y\n",    "  \r\n", "<a href=x", "s",  "\0"};
  static const std::vector<std::string> markup = [] {
    std::vector<std::string> pieces = common;
    for (const char* piece : {"<pre>",
                              "</pre>",
                              "<PRE class=\"a\">",
                              "<script>",
                              "</script>",
                              "<style>",
                              "</style>",
                              "<textarea>",
                              "</textarea>",
                              "<!--",
                              "-->",
                              "\"",
                              "'",
                              "=",
                              "/",
                              "<a href=\"",
                              "\">",
                              "<li class=\"x  y\">",
                              "</li>",
                              " title='a > b'",
                              "<br/>",
                              "<!DOCTYPE html>",
                              "</"}) {
      pieces.push_back(piece);
    }
    return pieces;
  }();
  const std::vector<std::string>& pieces = html ? markup : common;
  std::string text;
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  while (text.size() < size) {
    const std::string& piece = pieces[pick(rng)];
    if (piece == "\x1A" && percent(rng) < 80) continue;
    if (piece == std::string("\0", 1)) {
      text += '\0';
      continue;
    }
    text += piece;
    if (percent(rng) < 3) text += std::string(percent(rng) * 3, ' ');
  }
  return text;
}

class StreamPaths : public ::testing::TestWithParam<CleanPath> {};

// The stream gives what the line loop gives, in each mode, whatever the
// read sizes, the hold and whether the input can seek; from a pipe, a long
// line that needs the hold may end it early, with what was written a
// prefix of the right output.
TEST_P(StreamPaths, GivesWhatTheLineLoopGives) {
  PathSelection path(GetParam());
  if (!path.selected()) GTEST_SKIP() << "not supported by this processor";
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> size(0, 700);
  std::uniform_int_distribution<size_t> chunk(1, 300);
  const size_t holds[] = {64, 97, 300, 1 << 20};
  for (int i = 0; i < 1500; ++i) {
    const std::string input = randomText(rng, size(rng));
    for (LineEnds ends : {LineEnds::kSystem, LineEnds::kKeep}) {
      for (bool markup : {true, false}) {
        const std::string expected = reference(input, ends, markup);
        StreamLimits limits;
        limits.lineHold = holds[i % 4];
        limits.readSize = i % 5 == 0 ? 1 << 16 : chunk(rng);
        std::vector<size_t> rhythm = {chunk(rng), chunk(rng), 1, chunk(rng)};
        const bool seekable = i % 3 != 0;
        Cleaned c = cleanWith(input, {markup ? Markup::kClassic : Markup::kPlain, ends}, limits,
                              rhythm, seekable);
        SCOPED_TRACE(testing::Message() << "case " << i << " keep=" << (ends == LineEnds::kKeep)
                                        << " markup=" << markup << " hold=" << limits.lineHold
                                        << " seekable=" << seekable);
        if (c.tooLong) {
          ASSERT_FALSE(seekable);
          ASSERT_TRUE(markup);
          ASSERT_EQ(expected.compare(0, c.out.size(), c.out), 0) << "not a prefix";
          continue;
        }
        ASSERT_TRUE(sameBytes(c.out, expected));
        const size_t mark = input.find('\x1A');
        EXPECT_EQ(c.result.endMark, mark != std::string::npos);
        EXPECT_EQ(c.result.bytesAfterEndMark, mark != std::string::npos && mark + 1 < input.size());
        EXPECT_EQ(c.result.textBytes, static_cast<int64_t>(std::min(mark, input.size())));
        EXPECT_EQ(c.result.bytesOut, static_cast<int64_t>(expected.size()));
        EXPECT_EQ(c.result.unchanged(), expected == input);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, StreamPaths,
                         ::testing::Values(CleanPath::kScalar, CleanPath::kAvx2,
                                           CleanPath::kAvx512),
                         [](const auto& info) { return std::string(test::pathName(info.param)); });

StreamLimits smallHold() {
  StreamLimits limits;
  limits.lineHold = 4096;
  limits.readSize = 1000;
  return limits;
}

// A line of `size` bytes, LF inside (one line to the window's rules), with
// runs of spaces that the collapsing shortens, and the word at `word` if
// that is inside it.
std::string longLine(size_t size, size_t word = std::string::npos) {
  std::string line;
  while (line.size() < size) line += "<p  a>x  y\n";
  line.resize(size);
  if (word < size) line.replace(word, 6, "script");
  return line;
}

// Lines longer than the hold: read ahead and back where the input can seek,
// streamed as decided where the word comes early or the mode needs no
// decision; only markup from a pipe, with no word in the hold, cannot go on.
TEST(StreamCleaner, LinesLongerThanTheHold) {
  struct Case {
    const char* name;
    std::string input;
    bool markup;
    bool seekable;
    bool tooLong;
  } cases[] = {
      {"no word, seekable", longLine(20000) + "\r\nnext  line\r\n", true, true, false},
      {"word late, seekable", longLine(20000, 15000) + "\r\n  a  b\r\n", true, true, false},
      {"word early, pipe", longLine(20000, 100) + "\r\n  a  b\r\n", true, false, false},
      {"plain, pipe", longLine(20000) + "  \r\n", false, false, false},
      {"no space to collapse, pipe", std::string(20000, 'y') + "\r\nb  c\r\n", true, false, false},
      {"no word, pipe", longLine(20000) + "\r\n", true, false, true},
      {"word late, pipe", longLine(20000, 15000) + "\r\n", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = reference(c.input, LineEnds::kSystem, c.markup);
    Cleaned got =
        cleanWith(c.input, {c.markup ? Markup::kClassic : Markup::kPlain, LineEnds::kSystem},
                  smallHold(), {}, c.seekable);
    EXPECT_EQ(got.tooLong, c.tooLong);
    if (c.tooLong) {
      EXPECT_EQ(expected.compare(0, got.out.size(), got.out), 0);
      EXPECT_LT(got.bytesRead, c.input.size());
    } else {
      EXPECT_TRUE(sameBytes(got.out, expected));
    }
  }
}

// Reading ahead costs one more pass over the long line only, and the input
// is read again from where the cleaning stood, not from its start.
TEST(StreamCleaner, ReadsAheadOnceAndFromWhereItStood) {
  const std::string skipped = "not  part\r\n";
  const std::string text = "a  b\r\n" + longLine(20000) + "\r\nc  d\r\n";
  MemoryFile file(skipped + text, {}, true, skipped.size());
  StringSink sink;
  StreamCleaner cleaner({Markup::kClassic, LineEnds::kSystem}, smallHold());
  StreamResult result = cleaner.clean(file, "input", sink);
  EXPECT_TRUE(sameBytes(sink.text, reference(text, LineEnds::kSystem, true)));
  EXPECT_EQ(result.textBytes, static_cast<int64_t>(text.size()));
  EXPECT_LT(file.bytesRead(), 2 * text.size());
}

// Output follows the input: before each read, every line that the reads
// before it completed has been written.
TEST(StreamCleaner, WritesAsTheInputComes) {
  std::string input;
  for (int i = 0; i < 50; ++i) input += "line  " + std::to_string(i) + "  \r\n";
  class Watched : public MemoryFile {
   public:
    using MemoryFile::MemoryFile;
    int read(char* buf, size_t n, size_t* got) override {
      const size_t cut = text.rfind("\r\n", bytesRead());
      if (cut != std::string::npos && cut + 2 <= bytesRead()) {
        const size_t due = reference(text.substr(0, cut + 2), LineEnds::kSystem, true).size();
        if (sink->text.size() < due) lagging = true;
      }
      return MemoryFile::read(buf, n, got);
    }
    std::string text;
    StringSink* sink = nullptr;
    bool lagging = false;
  } file(input, {7}, false);
  StringSink sink;
  file.text = input;
  file.sink = &sink;
  StreamCleaner cleaner({Markup::kClassic, LineEnds::kSystem}, {});
  cleaner.clean(file, "input", sink);
  EXPECT_FALSE(file.lagging);
  EXPECT_GT(sink.writes, 40u);
  EXPECT_TRUE(sameBytes(sink.text, reference(input, LineEnds::kSystem, true)));
}

// A cleaner cleans many texts, each from a fresh state.
TEST(StreamCleaner, EachTextStartsAfresh) {
  StreamCleaner cleaner({Markup::kClassic, LineEnds::kSystem}, smallHold());
  for (const std::string& text : {std::string("<script>\r\n a  b"), std::string("<a  \r\nb  c"),
                                  longLine(9000, 4000), std::string("a  b\r")}) {
    MemoryFile file(text, {}, true);
    StringSink sink;
    cleaner.clean(file, "input", sink);
    EXPECT_TRUE(sameBytes(sink.text, reference(text, LineEnds::kSystem, true)));
  }
}

// A line cleaner that takes a line a part at a time, as cleanByParts gives
// it: plain mode, a run of spaces held back as a count until a byte shows
// that it is no trailing run.
class PlainParts {
 public:
  void clean(std::string_view part, CleanOutput& out) {
    for (char c : part) {
      if (c == ' ') {
        ++pending_;
        continue;
      }
      out.appendSpaces(pending_);
      pending_ = 0;
      out.append(&c, 1);
    }
  }
  void endLine(CleanOutput&) { pending_ = 0; }

 private:
  size_t pending_ = 0;
};

// A part cleaner gets every line as parts between line ends, whatever the
// reads, and the line ends are written as the stream writes them.
TEST(StreamCleaner, CleansByPartsWithALineCleanerOfParts) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> size(0, 600);
  std::uniform_int_distribution<size_t> chunk(1, 200);
  for (int i = 0; i < 1000; ++i) {
    const std::string input = randomText(rng, size(rng));
    for (LineEnds ends : {LineEnds::kSystem, LineEnds::kKeep}) {
      SCOPED_TRACE(testing::Message() << "case " << i << " keep=" << (ends == LineEnds::kKeep));
      MemoryFile file(input, {chunk(rng), 1, chunk(rng)}, false);
      StringSink sink;
      PlainParts cleaner;
      StreamResult result = cleanByParts(file, "input", sink, ends, cleaner, chunk(rng));
      const std::string expected = reference(input, ends, false);
      ASSERT_TRUE(sameBytes(sink.text, expected));
      Cleaned whole = cleanWith(input, {Markup::kPlain, ends}, {});
      EXPECT_EQ(result.textBytes, whole.result.textBytes);
      EXPECT_EQ(result.bytesOut, whole.result.bytesOut);
      EXPECT_EQ(result.bytesAdded, whole.result.bytesAdded);
      EXPECT_EQ(result.endMark, whole.result.endMark);
      EXPECT_EQ(result.bytesAfterEndMark, whole.result.bytesAfterEndMark);
    }
  }
}

// In HTML-aware markup mode the stream gives what HtmlCleaner gives fed
// whole lines, whatever the read sizes and the sizes of the parts the
// input hands out, on every path; and it never needs to read a line twice.
TEST_P(StreamPaths, HtmlModeGivesWhatTheCleanerGivesLineByLine) {
  PathSelection path(GetParam());
  if (!path.selected()) GTEST_SKIP() << "not supported by this processor";
  std::mt19937 rng(20250613);
  std::uniform_int_distribution<size_t> size(0, 900);
  std::uniform_int_distribution<size_t> chunk(1, 300);
  for (int i = 0; i < 1500; ++i) {
    const std::string input = randomText(rng, size(rng), true);
    for (LineEnds ends : {LineEnds::kSystem, LineEnds::kKeep}) {
      const std::string expected = htmlReference(input, ends);
      StreamLimits limits;
      limits.lineHold = 64;
      limits.readSize = i % 5 == 0 ? 1 << 16 : chunk(rng);
      std::vector<size_t> rhythm = {chunk(rng), chunk(rng), 1, chunk(rng)};
      Cleaned c = cleanWith(input, {Markup::kHtml, ends}, limits, rhythm, i % 2 == 0);
      SCOPED_TRACE(testing::Message() << "case " << i << " keep=" << (ends == LineEnds::kKeep)
                                      << " read size " << limits.readSize);
      ASSERT_FALSE(c.tooLong);
      ASSERT_TRUE(sameBytes(c.out, expected));
      // The line ends are those of the other modes.
      const Cleaned plain = cleanWith(input, {Markup::kPlain, ends}, {});
      EXPECT_EQ(c.result.textBytes, plain.result.textBytes);
      EXPECT_EQ(c.result.bytesAdded, plain.result.bytesAdded);
      EXPECT_EQ(c.result.endMark, plain.result.endMark);
      EXPECT_EQ(c.result.bytesAfterEndMark, plain.result.bytesAfterEndMark);
      EXPECT_EQ(c.result.bytesOut, static_cast<int64_t>(expected.size()));
      EXPECT_EQ(c.result.unchanged(), expected == input);
    }
  }
}

// The HTML cleaner through cleanByParts takes each block's whole lines in
// one call; fed only parts of lines it gives the same bytes and account.
TEST(StreamCleaner, HtmlWholeLinesGiveWhatPartsGive) {
  class PartsOnly {
   public:
    void clean(std::string_view part, CleanOutput& out) { cleaner_.clean(part, out); }
    void endLine(CleanOutput& out) { cleaner_.endLine(out); }

   private:
    HtmlCleaner cleaner_;
  };
  static_assert(WholeLineCleaner<HtmlCleaner>);
  static_assert(!WholeLineCleaner<PartsOnly>);
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> size(0, 2000);
  std::uniform_int_distribution<size_t> chunk(1, 400);
  for (int i = 0; i < 500; ++i) {
    const std::string input = randomText(rng, size(rng), true);
    for (LineEnds ends : {LineEnds::kSystem, LineEnds::kKeep}) {
      SCOPED_TRACE(testing::Message() << "case " << i << " keep=" << (ends == LineEnds::kKeep));
      const size_t readSize = chunk(rng);
      const std::vector<size_t> rhythm = {chunk(rng), 1, chunk(rng)};
      MemoryFile byParts(input, rhythm, false);
      StringSink partsSink;
      PartsOnly parts;
      const StreamResult partsResult =
          cleanByParts(byParts, "input", partsSink, ends, parts, readSize);
      MemoryFile byLines(input, rhythm, false);
      StringSink linesSink;
      HtmlCleaner lines;
      PartBuffers buffers;
      const StreamResult linesResult =
          cleanByParts(byLines, "input", linesSink, ends, lines, readSize, &buffers);
      ASSERT_TRUE(sameBytes(linesSink.text, partsSink.text));
      EXPECT_TRUE(sameBytes(linesSink.text, htmlReference(input, ends)));
      EXPECT_EQ(linesResult.bytesOut, partsResult.bytesOut);
      EXPECT_EQ(linesResult.bytesAdded, partsResult.bytesAdded);
      EXPECT_EQ(linesResult.textBytes, partsResult.textBytes);
    }
  }
}

// Lines far longer than every buffer, from a pipe: tags and text across
// reads, a run of spaces inside a tag longer than the output's room, which
// is dropped at the line end or written whole when the line goes on.
TEST(StreamCleaner, HtmlModeTakesLongLinesFromAPipe) {
  std::string page;
  while (page.size() < 3000000) page += "<p  class=\"a  b\">x   y</p>  <pre> k  </pre>\n";
  const std::string spaces(2 * CleanOutput::kMaxRoom + 7, ' ');
  const std::string inputs[] = {
      page + "\r\n" + page,
      "<a" + spaces + "\r\n  b  \r\n",
      "<a" + spaces + "href=\"x\">  t  \r\n",
      "text" + spaces + "\r\n" + spaces + "more" + spaces,
  };
  for (const std::string& input : inputs) {
    for (LineEnds ends : {LineEnds::kSystem, LineEnds::kKeep}) {
      Cleaned c = cleanWith(input, {Markup::kHtml, ends}, smallHold(), {777, 1}, false);
      EXPECT_FALSE(c.tooLong);
      EXPECT_TRUE(sameBytes(c.out, htmlReference(input, ends)));
    }
  }
}

// One cleaner serves many texts, each from a fresh state, in every mode.
TEST(StreamCleaner, HtmlModeStartsEachTextAfresh) {
  StreamCleaner cleaner({Markup::kHtml, LineEnds::kSystem}, smallHold());
  for (const std::string& text :
       {std::string("<pre>\r\n a  b"), std::string("<a  \r\nb  c"), std::string("a  b  \r"),
        std::string("<script> a  b"), std::string("a  b")}) {
    MemoryFile file(text, {3}, false);
    StringSink sink;
    cleaner.clean(file, "input", sink);
    EXPECT_TRUE(sameBytes(sink.text, htmlReference(text, LineEnds::kSystem)));
  }
}

// A failed write is the caller's error, raised as it happens.
TEST(StreamCleaner, AFailedWriteThrows) {
  class Failing : public ByteSink {
   public:
    void write(const char*, size_t) override { throw IoError(112, "output"); }
  } sink;
  MemoryFile file("a  b\r\n", {}, true);
  StreamCleaner cleaner({Markup::kClassic, LineEnds::kSystem}, {});
  EXPECT_THROW(cleaner.clean(file, "input", sink), IoError);
}

}  // namespace
}  // namespace quorvin
