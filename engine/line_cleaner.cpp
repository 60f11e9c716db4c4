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
inline bool matchesWordAt(const unsigned char* p) {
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
  // Blocks of 16 starts are screened for "scri"; the rare hits are checked whole.
  const __m128i lower = _mm_set1_epi8(0x20);
  auto letterAt = [&](size_t k, char letter) {
    __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), lower);
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(letter));
  };
  while (i + 16 <= last + 1) {
    __m128i both = _mm_and_si128(letterAt(i, 's'), letterAt(i + 1, 'c'));
    __m128i more = _mm_and_si128(letterAt(i + 2, 'r'), letterAt(i + 3, 'i'));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(both, more)));
    while (m != 0) {
      if (matchesWordAt(p + i + static_cast<unsigned>(__builtin_ctz(m)))) return true;
      m &= m - 1;
    }
    i += 16;
  }
#endif
  for (; i <= last; ++i) {
    if (matchesWordAt(p + i)) return true;
  }
  return false;
}

// Slack that the collapsing pass may write past its result.
constexpr size_t kSlack = 16;

#if defined(__SSE2__)
// Blocks of 16 bytes are stored whole, and only the part before the first
// byte that needs a decision counts: inside a tag the '>' that ends it;
// outside, a '<', or a space that is dropped because a space came before it.
// A single space is copied like any other byte. The pass reads
// src[j, j + 16): in place while that lies within the line, and from a copy
// padded with ordinary bytes for the last few bytes (kTail). It writes at
// most kSlack bytes past the result; o never passes the read position.
template <bool kTail>
void collapseBlocks(const char* src, size_t& j, size_t len, char*& o, bool& inTag,
                    bool& afterSpace) {
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i open = _mm_set1_epi8('<');
  const __m128i close = _mm_set1_epi8('>');
  while (kTail ? j < len : j + 16 <= len) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    size_t whole = kTail && len - j < 16 ? len - j : 16;
    if (inTag) {
      unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, close)));
      if (m == 0) {
        j += whole;
        o += whole;
        continue;
      }
      unsigned k = static_cast<unsigned>(__builtin_ctz(m)) + 1;  // the '>' is copied
      j += k;
      o += k;
      inTag = false;
      continue;
    }
    unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)));
    unsigned opens = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, open)));
    unsigned dropped = spaces & ((spaces << 1) | (afterSpace ? 1u : 0u));
    unsigned m = dropped | opens;
    if (m == 0) {
      j += whole;
      o += whole;
      afterSpace = (spaces >> (whole - 1)) & 1u;
      continue;
    }
    unsigned k = static_cast<unsigned>(__builtin_ctz(m));
    if (k > 0) afterSpace = (spaces >> (k - 1)) & 1u;
    j += k;
    o += k;
    if ((opens >> k) & 1u) {
      // A tag that also ends in this block is passed over at once.
      unsigned closes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, close))) >> k;
      if (closes != 0) {
        unsigned q = static_cast<unsigned>(__builtin_ctz(closes)) + 1;
        j += q;
        o += q;
        continue;
      }
      inTag = true;  // copied with the tag's bytes
      continue;
    }
    while (j < len && src[j] == ' ') ++j;  // the run's first space is already out
  }
}
#endif

// The collapsing pass over in[0, n) into out, which has room for n + kSlack
// bytes. Returns the length of the result.
size_t collapse(const char* in, size_t n, char* out, bool& state) {
  char* o = out;
  size_t i = 0;
  bool inTag = state;
  // Whether the last byte outside tags was a space (SpaceRun > 0). Tags
  // neither set nor clear it.
  bool afterSpace = false;
#if defined(__SSE2__)
  collapseBlocks<false>(in, i, n, o, inTag, afterSpace);
  if (i < n) {
    // Padding with an ordinary byte, which no rule looks at and which is
    // never counted.
    char pad[32];
    std::memset(pad, 'x', sizeof pad);
    std::memcpy(pad, in + i, n - i);
    size_t j = 0;
    collapseBlocks<true>(pad, j, n - i, o, inTag, afterSpace);
    i = n;
  }
#endif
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
  state = inTag;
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
  out.resize(text.size() + kSlack);
  size_t written = collapse(text.data(), text.size(), out.data(), state.InTag);
  out.resize(written);
}

std::string cleanLine(std::string_view line, bool markup, CleanState& state) {
  std::string out;
  cleanLine(line, markup, state, out);
  return out;
}

}  // namespace quorvin
