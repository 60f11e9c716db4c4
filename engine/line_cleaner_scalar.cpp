#include <cstddef>
#include <string_view>

#include "engine/line_cleaner_paths.h"

namespace quorvin::line_paths {

// Checks the starts i..last one by one.
bool containsScriptFrom(const unsigned char* p, size_t i, size_t last) {
  for (; i <= last; ++i) {
    if (matchesWordAt(p + i)) return true;
  }
  return false;
}

bool containsScriptScalar(std::string_view line) {
  if (line.size() < kWord) return false;
  return containsScriptFrom(reinterpret_cast<const unsigned char*>(line.data()), 0,
                            line.size() - kWord);
}

namespace {

// The collapsing pass byte by byte over in[i, n), writing at o; inTag and
// afterSpace carry on from where a faster pass stopped. afterSpace: whether
// the last byte outside tags was a space (SpaceRun > 0); tags neither set
// nor clear it.
char* collapseBytes(const char* in, size_t i, size_t n, char* o, bool& inTag, bool afterSpace) {
  for (; i < n; ++i) {
    char b = in[i];
    if (b == '<') inTag = true;
    if (inTag) {
      *o++ = b;
      if (b == '>') inTag = false;
    } else if (b == ' ') {
      if (!afterSpace) *o++ = ' ';
      afterSpace = true;
    } else {
      *o++ = b;
      afterSpace = false;
    }
  }
  return o;
}

}  // namespace

size_t collapseScalar(const char* in, size_t n, char* out, bool& state) {
  return static_cast<size_t>(collapseBytes(in, 0, n, out, state, false) - out);
}

}  // namespace quorvin::line_paths
