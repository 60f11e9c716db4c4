#include <cstdint>
#include <cstring>

#include "engine/block_cleaner_paths.h"

#if defined(QUORVIN_HAVE_AVX2_PATH)
#define QUORVIN_KERNEL_TARGET QUORVIN_AVX2
#include "engine/block_kernel.h"

namespace quorvin::block_paths {

namespace {

struct Avx2 {
  struct Block {
    __m256i lo, hi;
  };
  static QUORVIN_AVX2_INLINE Block load(const char* at) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32))};
  }
  static QUORVIN_AVX2_INLINE uint64_t equal(Block b, char byte) {
    return simd::equalMask64(b.lo, b.hi, byte);
  }
  static QUORVIN_AVX2_INLINE char* storeKept(Block b, uint64_t dropped, char* o) {
    return simd::storeKept(b.lo, b.hi, dropped, o);
  }
};

// Marks the 16-bit lanes of the 32 bytes at p that hold "sc" or "cr", in
// any letter case.
QUORVIN_AVX2_INLINE __m256i pairsAt(const char* p) {
  const __m256i v = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                    _mm256_set1_epi8(0x20));
  return _mm256_or_si256(_mm256_cmpeq_epi16(v, _mm256_set1_epi16(0x6373)),   // "sc"
                         _mm256_cmpeq_epi16(v, _mm256_set1_epi16(0x7263)));  // "cr"
}

}  // namespace

// The word at s has "sc" at s and "cr" at s + 1, so one of the two lies at
// an even place: blocks of 64 bytes are screened for them there, and the
// rare hits checked whole, in order of where their word would start.
QUORVIN_AVX2 size_t findScriptAvx2(const char* in, size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i lo = pairsAt(in + i);
    const __m256i hi = pairsAt(in + i + 32);
    const __m256i any = _mm256_or_si256(lo, hi);
    if (_mm256_testz_si256(any, any)) continue;
    uint64_t m = (static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
                  uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32) &
                 0x5555555555555555u;
    while (m != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctzll(m));
      const size_t start = (in[at] | 0x20) == 's' ? at : at - 1;
      if (at > 0 || start == at) {
        if (start + kWord <= n && wordAt(in + start)) return start;
      }
      m &= m - 1;
    }
  }
  // A word that starts just before i has its "cr" at i, past the blocks.
  return findScriptFrom(in, i > 0 ? i - 1 : 0, n);
}

size_t cleanBlockAvx2(const char* in, size_t n, bool keep, bool collapse, BlockState& st,
                      char* out) {
  return cleanBlocks<Avx2>(in, n, keep, collapse, st, out);
}

}  // namespace quorvin::block_paths
#endif
