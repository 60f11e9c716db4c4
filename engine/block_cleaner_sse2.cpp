#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/block_cleaner_paths.h"

#if defined(__SSE2__)
namespace quorvin::block_paths {

namespace {

// Marks the 16 bytes at p that are letter in any letter case of a-z.
inline __m128i letterAt(const char* p, char letter) {
  const __m128i v =
      _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(0x20));
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(letter));
}

}  // namespace

// Blocks of 16 starts are screened for "scri"; the rare hits are checked whole.
size_t findScriptSse2(const char* in, size_t n) {
  size_t i = 0;
  for (; n >= kWord && i + 16 <= n - kWord + 1; i += 16) {
    const __m128i both = _mm_and_si128(letterAt(in + i, 's'), letterAt(in + i + 1, 'c'));
    const __m128i more = _mm_and_si128(letterAt(in + i + 2, 'r'), letterAt(in + i + 3, 'i'));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(both, more)));
    while (m != 0) {
      const size_t at = i + static_cast<unsigned>(__builtin_ctz(m));
      if (wordAt(in + at)) return at;
      m &= m - 1;
    }
  }
  return findScriptFrom(in, i, n);
}

}  // namespace quorvin::block_paths
#endif
