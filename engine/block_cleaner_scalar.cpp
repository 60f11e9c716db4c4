#include <algorithm>
#include <cstring>

#include "engine/block_cleaner_paths.h"

namespace quorvin::block_paths {

char* cleanRange(const char* in, size_t i, size_t stop, size_t n, bool keep, bool collapse,
                 BlockState& st, char* o) {
  while (i < stop) {
    const char b = in[i];
    if (b == ' ') {
      size_t j = i + 1;
      while (j < n && in[j] == ' ') ++j;
      const size_t end = std::min(j, stop);
      // A run that reaches a line end is the line's trailing spaces.
      if (!endsLine(in[j], keep)) {
        if (collapse && !st.inTag) {
          if (!st.afterSpace) *o++ = ' ';
          st.afterSpace = true;
        } else {
          std::memset(o, ' ', end - i);
          o += end - i;
        }
      }
      i = end;
      continue;
    }
    *o++ = b;
    if (b == '\r') {
      st.afterSpace = false;
      if (!keep && in[i + 1] != '\n') {
        *o++ = '\n';
        ++st.addedLf;
      }
    } else if (keep && b == '\n') {
      st.afterSpace = false;
    } else if (collapse) {
      if (b == '<') {
        st.inTag = true;
      } else if (st.inTag) {
        if (b == '>') st.inTag = false;
      } else {
        st.afterSpace = false;
      }
    }
    ++i;
  }
  return o;
}

size_t findScriptFrom(const char* in, size_t i, size_t n) {
  for (; i + kWord <= n; ++i) {
    if (wordAt(in + i)) return i;
  }
  return n;
}

}  // namespace quorvin::block_paths
