#include "engine/line_cleaner.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvin {

namespace {

// Length of the line without its trailing spaces (0x20 only).
size_t trimmedLength(std::string_view line) {
  size_t n = line.size();
  while (n > 0 && line[n - 1] == ' ') --n;
  return n;
}

// A byte b matches a lowercase letter c of the word exactly when b, with
// a-z made capital, equals c made capital; for letters that is (b | 0x20) == c.
bool matchesWordAt(const unsigned char* p) {
  return (p[0] | 0x20) == 's' && (p[1] | 0x20) == 'c' && (p[2] | 0x20) == 'r' &&
         (p[3] | 0x20) == 'i' && (p[4] | 0x20) == 'p' && (p[5] | 0x20) == 't';
}

// Whether the word SCRIPT occurs in the line, in any letter case of a-z.
bool containsScript(std::string_view line) {
  constexpr size_t kWord = 6;
  size_t n = line.size();
  if (n < kWord) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  size_t last = n - kWord;  // last possible start
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i s = _mm_set1_epi8('s');
  const __m128i c = _mm_set1_epi8('c');
  const __m128i r = _mm_set1_epi8('r');
  const __m128i ii = _mm_set1_epi8('i');
  const __m128i pp = _mm_set1_epi8('p');
  const __m128i t = _mm_set1_epi8('t');
  auto at = [&](size_t k) {
    return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), lower);
  };
  // Starts i..i+15 are tested together; the loads reach byte i+20.
  while (i + 16 <= last + 1) {
    __m128i m = _mm_and_si128(_mm_cmpeq_epi8(at(i), s), _mm_cmpeq_epi8(at(i + 1), c));
    m = _mm_and_si128(m, _mm_cmpeq_epi8(at(i + 2), r));
    m = _mm_and_si128(m, _mm_cmpeq_epi8(at(i + 3), ii));
    m = _mm_and_si128(m, _mm_cmpeq_epi8(at(i + 4), pp));
    m = _mm_and_si128(m, _mm_cmpeq_epi8(at(i + 5), t));
    if (_mm_movemask_epi8(m) != 0) return true;
    i += 16;
  }
#endif
  for (; i <= last; ++i) {
    if (matchesWordAt(p + i)) return true;
  }
  return false;
}

// Copies a tag's bytes from in[i] on, up to and including the next '>', which
// closes the tag. Returns the index after what was copied.
size_t copyTag(const char* in, size_t i, size_t n, char*& o, bool& inTag) {
  const void* close = std::memchr(in + i, '>', n - i);
  size_t stop = close ? static_cast<size_t>(static_cast<const char*>(close) - in) + 1 : n;
  std::memcpy(o, in + i, stop - i);
  o += stop - i;
  if (close) inTag = false;
  return stop;
}

// The collapsing pass over in[0, n). Writes at most n bytes to out; the write
// position never passes the read position.
size_t collapse(const char* in, size_t n, char* out, bool& inTag) {
  char* o = out;
  size_t i = 0;
  // Whether the last byte outside tags was a space (SpaceRun > 0). Tags
  // neither set nor clear it.
  bool afterSpace = false;
  while (i < n) {
    if (inTag) {
      i = copyTag(in, i, n, o, inTag);
      continue;
    }
#if defined(__SSE2__)
    // Ordinary bytes in blocks of 16: the block is stored whole, and only the
    // part before the first space or '<' counts.
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i open = _mm_set1_epi8('<');
    while (i + 16 <= n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, open)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      if (mask == 0) {
        i += 16;
        o += 16;
        afterSpace = false;
        continue;
      }
      unsigned k = static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(mask)));
      if (k > 0) afterSpace = false;
      i += k;
      o += k;
      break;
    }
#endif
    // Scalar tail, and the byte that stopped the block loop.
    while (i < n) {
      char b = in[i];
      if (b == '<') break;
      if (b == ' ') {
        if (!afterSpace) *o++ = ' ';
        afterSpace = true;
        ++i;
        while (i < n && in[i] == ' ') ++i;
#if defined(__SSE2__)
        if (i + 16 <= n) break;  // back to the block loop
#endif
        continue;
      }
      *o++ = b;
      afterSpace = false;
      ++i;
#if defined(__SSE2__)
      if (i + 16 <= n) break;
#endif
    }
    if (i < n && in[i] == '<') inTag = true;
  }
  return static_cast<size_t>(o - out);
}

}  // namespace

void cleanLine(std::string_view line, bool markup, CleanState& state, std::string& out) {
  // The line may lie inside out; work from a copy then.
  if (!out.empty() && line.data() >= out.data() && line.data() < out.data() + out.size()) {
    std::string copy(line);
    cleanLine(copy, markup, state, out);
    return;
  }
  std::string_view text = line.substr(0, trimmedLength(line));
  if (!markup) {
    out.assign(text);
    return;
  }
  if (containsScript(text)) state.InScript = !state.InScript;
  if (state.InScript) {
    out.assign(text);
    return;
  }
  // Only the part beyond out's current size is zero-filled by resize.
  out.resize(text.size());
  size_t written = collapse(text.data(), text.size(), out.data(), state.InTag);
  out.resize(written);
}

std::string cleanLine(std::string_view line, bool markup, CleanState& state) {
  std::string out;
  cleanLine(line, markup, state, out);
  return out;
}

}  // namespace quorvin
