// Arbitrary bytes cleaned as an HTML page, its lines ending at LF. What must
// hold: the cleaned bytes are the same whatever the parts each line comes in,
// and on every scanning path; cleaning only leaves out spaces; and cleaning
// the cleaned page changes nothing. And the page's lines as the stream cuts
// them (at CR and CR LF, and with kept line ends at LF too), whole lines
// many at a time through cleanLines, into a string and through a
// CleanOutput, give what the scalar path gives line by line.
//
// The first input byte is not page content: it picks the rhythm of the part
// sizes, and of the windows of lines.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/clean_path.h"
#include "engine/html_cleaner.h"
#include "engine/line_cleaner.h"
#include "engine/stream_cleaner.h"
#include "engine/text_lines.h"

namespace {

using quorvin::CleanOutput;
using quorvin::CleanPath;
using quorvin::HtmlCleaner;
using quorvin::LineEnds;

void check(bool ok) {
  if (!ok) std::abort();
}

// Part sizes used in turn; empty for each line whole.
std::vector<size_t> rhythm(uint8_t selector) {
  switch (selector % 4) {
    case 0:
      return {};
    case 1:
      return {1};
    case 2:
      return {0, 3, 1, 16, 2, 31, 5, 64};
    default:
      return {static_cast<size_t>(selector / 4 + 1)};
  }
}

std::string cleanPage(std::string_view page, const std::vector<size_t>& sizes) {
  HtmlCleaner cleaner;
  std::string out;
  size_t next = 0;
  size_t start = 0;
  for (;;) {
    size_t end = page.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = page.size();
    if (sizes.empty()) {
      cleaner.clean(page.substr(start, end - start), out);
    } else {
      for (size_t at = start;;) {
        const size_t size = std::min(sizes[next++ % sizes.size()], end - at);
        cleaner.clean(page.substr(at, size), out);
        at += size;
        if (at == end) break;
      }
    }
    cleaner.endLine(out);
    if (last) return out;
    out += '\n';
    start = end + 1;
  }
}

// True when cleaned is page with some space bytes left out.
bool dropsOnlySpaces(std::string_view page, std::string_view cleaned) {
  size_t j = 0;
  for (char byte : page) {
    if (j < cleaned.size() && cleaned[j] == byte) {
      ++j;
    } else if (byte != ' ') {
      return false;
    }
  }
  return j == cleaned.size();
}

bool endsLine(char c, LineEnds ends) {
  return c == '\r' || (ends == LineEnds::kKeep && c == '\n');
}

// Line by line: each line cleaned whole, then its line end as cleanLines
// writes it.
std::string cleanLineByLine(std::string_view page, LineEnds ends) {
  HtmlCleaner cleaner;
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < page.size() && !endsLine(page[end], ends)) ++end;
    cleaner.clean(page.substr(start, end - start), out);
    cleaner.endLine(out);
    if (end == page.size()) return out;
    start = end + 1;
    out += page[end];
    if (page[end] == '\r' && start < page.size() && page[start] == '\n') {
      out += '\n';
      ++start;
    } else if (page[end] == '\r' && ends == LineEnds::kSystem) {
      out += '\n';
    }
  }
}

class StringSink : public quorvin::ByteSink {
 public:
  void write(const char* bytes, size_t n) override { text.append(bytes, n); }
  std::string text;
};

// Whole lines through cleanLines, a window of lines each call (the windows'
// line counts used in turn; all at once for none), into a string or
// through a CleanOutput; the last line, if it has no line end, by clean().
std::string cleanAsLines(std::string_view page, LineEnds ends, const std::vector<size_t>& windows,
                         bool throughOutput) {
  HtmlCleaner cleaner;
  std::string out;
  StringSink sink;
  CleanOutput output(sink);
  size_t start = 0;
  size_t lines = 0;
  size_t window = 0;
  for (size_t k = 0; k < page.size(); ++k) {
    if (!endsLine(page[k], ends)) continue;
    if (page[k] == '\r' && k + 1 < page.size() && page[k + 1] == '\n') ++k;
    ++lines;
    const bool last = page.find_first_of(ends == LineEnds::kKeep ? "\r\n" : "\r", k + 1) ==
                      std::string_view::npos;
    if (!last && (windows.empty() || lines < windows[window % windows.size()] + 1)) continue;
    const std::string_view part = page.substr(start, k + 1 - start);
    if (throughOutput) {
      cleaner.cleanLines(part, ends, output);
    } else {
      cleaner.cleanLines(part, ends, out);
    }
    start = k + 1;
    lines = 0;
    ++window;
  }
  if (start < page.size()) {
    if (throughOutput) {
      cleaner.clean(page.substr(start), output);
      cleaner.endLine(output);
    } else {
      cleaner.clean(page.substr(start), out);
      cleaner.endLine(out);
    }
  }
  output.flush();
  return throughOutput ? sink.text : out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<size_t> sizes = rhythm(data[0]);
  const std::string_view page(reinterpret_cast<const char*>(data + 1), size - 1);

  const CleanPath saved = quorvin::selectedCleanPath();
  quorvin::selectCleanPath(CleanPath::kScalar);
  const std::string expected = cleanPage(page, {});
  check(dropsOnlySpaces(page, expected));
  check(cleanPage(expected, {}) == expected);

  for (CleanPath path :
       {CleanPath::kScalar, CleanPath::kSse2, CleanPath::kAvx2, CleanPath::kAvx512}) {
    if (!quorvin::selectCleanPath(path)) continue;
    check(cleanPage(page, {}) == expected);
    check(cleanPage(page, sizes) == expected);
  }
  for (LineEnds ends : {LineEnds::kSystem, LineEnds::kKeep}) {
    quorvin::selectCleanPath(CleanPath::kScalar);
    const std::string lines = cleanLineByLine(page, ends);
    for (CleanPath path :
         {CleanPath::kScalar, CleanPath::kSse2, CleanPath::kAvx2, CleanPath::kAvx512}) {
      if (!quorvin::selectCleanPath(path)) continue;
      check(cleanAsLines(page, ends, {}, false) == lines);
      check(cleanAsLines(page, ends, sizes, true) == lines);
    }
  }
  quorvin::selectCleanPath(saved);
  check(cleanPage(expected, sizes) == expected);
  return 0;
}
