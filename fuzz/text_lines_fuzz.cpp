// Arbitrary bytes read as text lines and cleaned in both modes. What must
// hold: the lines and their line ends give back the text exactly; no line,
// raw or cleaned, holds CR or 0x1A; cleaning only removes spaces (plain mode
// only trailing ones); the cleaned text reads back as the cleaned lines; and
// cleaning a cleaned text changes nothing, in either mode.
//
// The first input byte is not file content: bit 7 picks the line ends kept
// (LF, CR LF and CR each end a line), bits 0-6 the rhythm of short reads.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/line_cleaner.h"
#include "engine/text_lines.h"
#include "tests/support/memory_file.h"

namespace {

using quorvin::CleanState;
using quorvin::LineEnds;
using quorvin::LineReader;

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<size_t> rhythm(uint8_t selector) {
  switch (selector % 4) {
    case 0:
      return {};
    case 1:
      return {1};
    case 2:
      return {1, 2, 3, 5, 7, 128};
    default:
      return {static_cast<size_t>(selector / 4 + 1)};
  }
}

struct Line {
  std::string bytes;
  std::string end;
};

std::vector<Line> readAll(const std::string& bytes, LineEnds ends, std::vector<size_t> chunks,
                          bool* stoppedAtMark, int64_t* position) {
  LineReader reader;
  reader.open(std::make_unique<quorvin::test::MemoryFile>(bytes, std::move(chunks)), "fuzz", ends);
  std::vector<Line> lines;
  while (!reader.atEnd()) {
    Line line;
    reader.readLine(line.bytes);
    line.end = std::string(reader.lastLineEnd());
    lines.push_back(std::move(line));
  }
  *stoppedAtMark = reader.stoppedAtEndMark();
  *position = reader.position();
  reader.close();
  return lines;
}

// True when cleaned is line with some space bytes left out.
bool dropsOnlySpaces(std::string_view line, std::string_view cleaned) {
  size_t j = 0;
  for (char byte : line) {
    if (j < cleaned.size() && cleaned[j] == byte) {
      ++j;
    } else if (byte != ' ') {
      return false;
    }
  }
  return j == cleaned.size();
}

// Cleans every line with one fresh state and gives the text as the rewriter
// writes it (CR LF after every line).
std::string cleanText(const std::vector<Line>& lines, bool markup, std::vector<std::string>* out) {
  CleanState state;
  std::string text;
  for (const Line& line : lines) {
    std::string cleaned = quorvin::cleanLine(line.bytes, markup, state);
    check(cleaned.find('\r') == std::string::npos);
    check(cleaned.find('\x1A') == std::string::npos);
    check(cleaned.empty() || cleaned.back() != ' ');
    check(dropsOnlySpaces(line.bytes, cleaned));
    if (!markup) {
      // Plain mode: a prefix, and what is cut off is spaces.
      check(line.bytes.compare(0, cleaned.size(), cleaned) == 0);
      check(line.bytes.find_first_not_of(' ', cleaned.size()) == std::string::npos);
      check(!state.InTag && !state.InScript);
    }
    text += cleaned;
    text += "\r\n";
    if (out) out->push_back(std::move(cleaned));
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const LineEnds ends = (selector & 0x80) ? LineEnds::kKeep : LineEnds::kSystem;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  bool stopped = false;
  int64_t position = 0;
  const std::vector<Line> lines =
      readAll(input, ends, rhythm(selector & 0x7F), &stopped, &position);

  const size_t mark = input.find('\x1A');
  const std::string text = input.substr(0, mark);
  check(stopped == (mark != std::string::npos));
  check(position == static_cast<int64_t>(text.size()));

  std::string rebuilt;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    check(line.bytes.find('\r') == std::string::npos);
    check(line.bytes.find('\x1A') == std::string::npos);
    if (ends == LineEnds::kKeep) {
      check(line.bytes.find('\n') == std::string::npos);
      check(line.end == "\r\n" || line.end == "\r" || line.end == "\n" || line.end.empty());
    } else {
      check(line.end == "\r\n" || line.end == "\r" || line.end.empty());
    }
    // Only the last line may lack a line end, and no empty line follows the last end.
    check(!line.end.empty() || i + 1 == lines.size());
    check(!(line.end.empty() && line.bytes.empty()));
    rebuilt += line.bytes;
    rebuilt += line.end;
  }
  check(rebuilt == text);

  for (bool markup : {false, true}) {
    std::vector<std::string> cleaned;
    const std::string once = cleanText(lines, markup, &cleaned);

    // The cleaned text reads back as exactly the cleaned lines.
    const std::vector<Line> again =
        readAll(once, LineEnds::kSystem, rhythm(selector / 2), &stopped, &position);
    check(!stopped);
    check(again.size() == cleaned.size());
    for (size_t i = 0; i < again.size(); ++i) {
      check(again[i].bytes == cleaned[i]);
      check(again[i].end == "\r\n");
    }

    // Cleaning it again changes nothing.
    check(cleanText(again, markup, nullptr) == once);
  }
  return 0;
}
