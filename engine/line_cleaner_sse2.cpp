#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/line_cleaner_paths.h"

#if defined(__SSE2__)
namespace quorvin::line_paths {

bool containsScriptSse2(std::string_view line) {
  size_t n = line.size();
  if (n < kWord) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  size_t last = n - kWord;  // last possible start
  size_t i = 0;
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
  return containsScriptFrom(p, i, last);
}

namespace {

// Blocks of 16 bytes are stored whole, and only the part before the first
// byte that needs a decision counts: inside a tag the '>' that ends it;
// outside, a '<', or a space that is dropped because a space came before it.
// A single space is copied like any other byte. The pass reads
// src[j, j + 16): in place while that lies within the line, and from a copy
// padded with ordinary bytes for the last few bytes (kTail). It writes at
// most 16 bytes past the result; o never passes the read position.
template <bool kTail>
void collapseBlocks16(const char* src, size_t& j, size_t len, char*& o, bool& inTag,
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

// Blocks of 16 from in[i, n) to the end of the line, the last few bytes
// through a padded copy. Returns the end of the result.
char* collapseRest16(const char* in, size_t i, size_t n, char* o, bool& inTag, bool afterSpace) {
  collapseBlocks16<false>(in, i, n, o, inTag, afterSpace);
  if (i < n) {
    // Padding with an ordinary byte, which no rule looks at and which is
    // never counted.
    char pad[32];
    std::memset(pad, 'x', sizeof pad);
    std::memcpy(pad, in + i, n - i);
    size_t j = 0;
    collapseBlocks16<true>(pad, j, n - i, o, inTag, afterSpace);
  }
  return o;
}

}  // namespace

size_t collapseSse2(const char* in, size_t n, char* out, bool& state) {
  return static_cast<size_t>(collapseRest16(in, 0, n, out, state, false) - out);
}

}  // namespace quorvin::line_paths
#endif
