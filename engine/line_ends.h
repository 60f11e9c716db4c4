#pragma once
// Where lines end in a buffer, by the rules of LineEnds: a CR ends a line
// (the LF of a CR LF goes with it), and with kKeep an LF does too. Internal
// to the engine.

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/text_lines.h"

namespace quorvin::line_ends {

inline const char* findByte(const char* from, const char* to, char byte) {
  return static_cast<const char*>(std::memchr(from, byte, static_cast<size_t>(to - from)));
}

inline const char* findLastByte(const char* from, const char* to, char byte) {
#if defined(__GLIBC__)
  return static_cast<const char*>(memrchr(from, byte, static_cast<size_t>(to - from)));
#else
  while (to > from) {
    if (*--to == byte) return to;
  }
  return nullptr;
#endif
}

// The first byte of p[i, n) that ends a line, or n. With two bytes that end
// lines, windows that double in size keep the search as long as the
// distance to the nearer one, whichever is rare.
inline size_t firstLineEnd(const char* p, size_t i, size_t n, bool keep) {
  if (!keep) {
    const char* cr = findByte(p + i, p + n, '\r');
    return cr ? static_cast<size_t>(cr - p) : n;
  }
  for (size_t window = 256; i < n; window *= 2) {
    const size_t stop = std::min(n, i + window);
    const char* at = findByte(p + i, p + stop, '\r');
    if (const char* lf = findByte(p + i, at ? at : p + stop, '\n')) at = lf;
    if (at) return static_cast<size_t>(at - p);
    i = stop;
  }
  return n;
}

// The place after the last byte of p[from, to) that ends a line, or from;
// searched as firstLineEnd does, backwards. The LF of a CR LF is not taken.
inline size_t afterLastLineEndByte(const char* p, size_t from, size_t to, bool keep) {
  if (!keep) {
    const char* cr = findLastByte(p + from, p + to, '\r');
    return cr ? static_cast<size_t>(cr - p) + 1 : from;
  }
  for (size_t window = 256; to > from; window *= 2) {
    const size_t start = to - std::min(window, to - from);
    const char* at = findLastByte(p + start, p + to, '\r');
    if (const char* lf = findLastByte(at ? at + 1 : p + start, p + to, '\n')) at = lf;
    if (at) return static_cast<size_t>(at - p) + 1;
    to = start;
  }
  return from;
}

// Writes the line end at p[e] (p[e, n) holding more than it) at o: copied,
// and with kSystem a CR that no LF follows gains one (counted in added).
// Returns the place after it in p.
inline size_t putLineEnd(const char* p, size_t e, size_t n, bool keep, char*& o, int64_t& added) {
  *o++ = p[e];
  size_t next = e + 1;
  if (p[e] == '\r') {
    if (next < n && p[next] == '\n') {
      *o++ = '\n';
      ++next;
    } else if (!keep) {
      *o++ = '\n';
      ++added;
    }
  }
  return next;
}

}  // namespace quorvin::line_ends
