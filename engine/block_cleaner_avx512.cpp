#include <cstdint>
#include <cstring>

#include "engine/block_cleaner_paths.h"

#if defined(QUORVIN_HAVE_AVX512_PATH)
#define QUORVIN_KERNEL_TARGET QUORVIN_AVX512
#include "engine/block_kernel.h"

namespace quorvin::block_paths {

namespace {

// One register holds the block; the bytes kept are packed by the
// processor's own compress (VBMI2).
struct Avx512 {
  using Block = __m512i;
  static QUORVIN_AVX512_INLINE Block load(const char* at) { return _mm512_loadu_si512(at); }
  static QUORVIN_AVX512_INLINE uint64_t equal(Block b, char byte) {
    return _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(byte));
  }
  static QUORVIN_AVX512_INLINE char* storeKept(Block b, uint64_t dropped, char* o) {
    if (dropped == 0) {
      _mm512_storeu_si512(o, b);
      return o + 64;
    }
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(~dropped, b));
    return o + __builtin_popcountll(~dropped);
  }
};

}  // namespace

size_t cleanBlockAvx512(const char* in, size_t n, bool keep, bool collapse, BlockState& st,
                        char* out) {
  return cleanBlocks<Avx512>(in, n, keep, collapse, st, out);
}

}  // namespace quorvin::block_paths
#endif
