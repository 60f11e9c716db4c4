#pragma once
// Byte masks of 64-byte blocks and the bit arithmetic on them that the AVX2
// passes of the cleaners share. Internal to the engine.

#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
#define QUORVIN_HAVE_AVX2_PATH 1
#if defined(__x86_64__)
#define QUORVIN_HAVE_AVX512_PATH 1
#endif
#endif

namespace quorvin::simd {

// The bits from each set bit up to the next reset bit (not included), with
// a set before bit 0 when carry: for each bit, whether the last of the two
// at or before it was a set. Sets win over resets on the same bit.
inline uint64_t latestIsSet(uint64_t sets, uint64_t resets, uint64_t carry) {
  const uint64_t pass = ~(resets & ~sets);
  // The sum carries from each set through the bits that pass; the bits it
  // flips are the ones reached, apart from further sets in the run.
  return (((pass + sets + carry) ^ pass) | sets) & pass;
}

#if defined(QUORVIN_HAVE_AVX512_PATH)
#define QUORVIN_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt")))
#define QUORVIN_AVX512_INLINE \
  __attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"), always_inline)) inline
#endif

#if defined(QUORVIN_HAVE_AVX2_PATH)
#define QUORVIN_AVX2 __attribute__((target("avx2,popcnt")))
// For the helpers of the AVX2 passes, which are meant to vanish into them.
#define QUORVIN_AVX2_INLINE __attribute__((target("avx2,popcnt"), always_inline)) inline

// For each byte mask of 8 bytes, the places of the bytes it keeps (those
// whose bit is clear), packed to the front; for _mm_shuffle_epi8.
struct KeepShuffles {
  uint64_t entry[256];
  constexpr KeepShuffles() : entry() {
    for (unsigned m = 0; m < 256; ++m) {
      uint64_t places = 0;
      unsigned at = 0;
      for (unsigned b = 0; b < 8; ++b) {
        if ((m >> b) & 1u) continue;
        places |= uint64_t{b} << (8 * at++);
      }
      for (; at < 8; ++at) places |= uint64_t{0x80} << (8 * at);  // zero; never counted
      entry[m] = places;
    }
  }
};
constexpr KeepShuffles kKeepShuffles;

// Marks the bytes of v (32) that equal byte.
QUORVIN_AVX2_INLINE uint32_t equalMask(__m256i v, char byte) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(byte))));
}

// Marks the bytes of lo and hi (64) that equal byte.
QUORVIN_AVX2_INLINE uint64_t equalMask64(__m256i lo, __m256i hi, char byte) {
  return uint64_t{equalMask(lo, byte)} | (uint64_t{equalMask(hi, byte)} << 32);
}
// Writes the 64 bytes of lo and hi at o without the dropped ones; may write
// all 64. Returns the end of what counts.
QUORVIN_AVX2_INLINE char* storeKept(__m256i lo, __m256i hi, uint64_t dropped, char* o) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), lo);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), hi);
  if (dropped == 0) return o + 64;
  alignas(32) char bytes[64];
  _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), lo);
  _mm256_store_si256(reinterpret_cast<__m256i*>(bytes + 32), hi);
  // Groups before the first dropped byte are in place already.
  unsigned first = static_cast<unsigned>(__builtin_ctzll(dropped)) / 8;
  o += 8 * first;
  for (unsigned g = first; g < 8; ++g) {
    unsigned m = static_cast<unsigned>(dropped >> (8 * g)) & 0xFFu;
    __m128i group = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 8 * g));
    __m128i places = _mm_cvtsi64_si128(static_cast<long long>(kKeepShuffles.entry[m]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(group, places));
    o += 8 - __builtin_popcount(m);
  }
  return o;
}
#endif

}  // namespace quorvin::simd
