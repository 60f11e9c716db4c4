// Arbitrary bytes cleaned as an HTML page, its lines ending at LF. What must
// hold: the cleaned bytes are the same whatever the parts each line comes in,
// and on every scanning path; cleaning only leaves out spaces; and cleaning
// the cleaned page changes nothing.
//
// The first input byte is not page content: it picks the rhythm of the part
// sizes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/html_cleaner.h"
#include "engine/line_cleaner.h"

namespace {

using quorvin::CleanPath;
using quorvin::HtmlCleaner;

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

  for (CleanPath path : {CleanPath::kScalar, CleanPath::kSse2, CleanPath::kAvx2}) {
    if (!quorvin::selectCleanPath(path)) continue;
    check(cleanPage(page, {}) == expected);
    check(cleanPage(page, sizes) == expected);
  }
  quorvin::selectCleanPath(saved);
  check(cleanPage(expected, sizes) == expected);
  return 0;
}
