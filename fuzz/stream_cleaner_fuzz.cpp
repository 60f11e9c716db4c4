// Arbitrary bytes cleaned as a stream, read in blocks of random sizes,
// against the line loop (LineReader, then cleanLine, or HtmlCleaner fed the
// whole line on the scalar path; the line ends written after each line) as
// the reference: the same bytes and the same account of the text. From an
// input that cannot seek, a long line in the classic markup mode may end
// the stream early (LineTooLong); what was written is then a prefix of the
// reference. The HTML-aware mode never ends early.
//
// The first three input bytes are not text. Byte 0: bit 0 keeps line ends,
// bit 1 picks markup mode, bit 2 an input that cannot seek, bit 3 the
// scalar passes, bits 4-5 the hold (64, 100, 1000 bytes or the default),
// bits 6-7 with byte 1 the rhythm of short reads and the read size. Byte 2:
// bit 0 makes the markup mode the HTML-aware one.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/clean_path.h"
#include "engine/html_cleaner.h"
#include "engine/line_cleaner.h"
#include "engine/stream_cleaner.h"
#include "engine/text_lines.h"
#include "tests/support/memory_file.h"

namespace {

using namespace quorvin;

void check(bool ok) {
  if (!ok) std::abort();
}

class StringSink : public ByteSink {
 public:
  void write(const char* bytes, size_t n) override { text.append(bytes, n); }
  std::string text;
};

std::string reference(const std::string& input, LineEnds ends, Markup markup) {
  LineReader reader;
  reader.open(std::make_unique<test::MemoryFile>(input, std::vector<size_t>{}), "reference", ends);
  const CleanPath saved = selectedCleanPath();
  selectCleanPath(CleanPath::kScalar);
  CleanState state;
  HtmlCleaner html;
  std::string out;
  std::string line;
  while (!reader.atEnd()) {
    reader.readLine(line);
    if (markup == Markup::kHtml) {
      html.clean(line, out);
      html.endLine(out);
    } else {
      out += cleanLine(line, markup == Markup::kClassic, state);
    }
    out += ends == LineEnds::kKeep ? reader.lastLineEnd() : std::string_view("\r\n");
  }
  selectCleanPath(saved);
  return out;
}

std::vector<size_t> rhythm(uint8_t selector, uint8_t extra) {
  switch (selector % 4) {
    case 0:
      return {};
    case 1:
      return {1};
    case 2:
      return {1, 2, 3, 5, 7, 64, 128};
    default:
      return {static_cast<size_t>(extra) + 1};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const uint8_t extra = data[1];
  const std::string input(reinterpret_cast<const char*>(data + 3), size - 3);
  const LineEnds ends = (flags & 1) ? LineEnds::kKeep : LineEnds::kSystem;
  const Markup markup = (flags & 2) == 0 ? Markup::kPlain
                        : (data[2] & 1)  ? Markup::kHtml
                                         : Markup::kClassic;
  const bool seekable = (flags & 4) == 0;
  const CleanPath saved = selectedCleanPath();
  if (flags & 8) {
    selectCleanPath(CleanPath::kScalar);
  } else if (data[2] & 2) {
    selectCleanPath(CleanPath::kAvx2);  // else the fastest this processor has
  }

  StreamLimits limits;
  const size_t holds[] = {64, 100, 1000, limits.lineHold};
  limits.lineHold = holds[(flags >> 4) & 3];
  limits.readSize = (flags >> 6) == 3 ? static_cast<size_t>(extra) + 1 : limits.readSize;

  test::MemoryFile file(input, rhythm(flags >> 6, extra), seekable);
  StringSink sink;
  StreamCleaner cleaner({markup, ends}, limits);
  const std::string expected = reference(input, ends, markup);
  bool tooLong = false;
  StreamResult result;
  try {
    result = cleaner.clean(file, "fuzz", sink);
  } catch (const LineTooLong&) {
    tooLong = true;
  }
  selectCleanPath(saved);

  if (tooLong) {
    check(!seekable && markup == Markup::kClassic);
    check(expected.compare(0, sink.text.size(), sink.text) == 0);
    return 0;
  }
  check(sink.text == expected);
  const size_t mark = input.find('\x1A');
  check(result.endMark == (mark != std::string::npos));
  check(result.bytesAfterEndMark == (mark != std::string::npos && mark + 1 < input.size()));
  check(result.textBytes == static_cast<int64_t>(mark == std::string::npos ? input.size() : mark));
  check(result.bytesOut == static_cast<int64_t>(expected.size()));
  check(result.unchanged() == (expected == input));
  return 0;
}
