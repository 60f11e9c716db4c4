#include <cstdint>
#include <cstring>

#include "engine/block_cleaner_paths.h"

#if defined(QUORVIN_HAVE_AVX2_PATH)
namespace quorvin::block_paths {

namespace {

using simd::equalMask64;
using simd::latestIsSet;
using simd::storeKept;

// The spaces of every run that ends at a bit of ends, down to the run's
// first space (the bits of spaces).
inline uint64_t runsEndingAt(uint64_t ends, uint64_t spaces) {
  uint64_t runs = 0;
  while (ends != 0) {
    const unsigned e = static_cast<unsigned>(__builtin_ctzll(ends));
    const uint64_t upTo = e == 63 ? ~uint64_t{0} : (uint64_t{2} << e) - 1;
    const uint64_t others = ~spaces & ((uint64_t{1} << e) - 1);
    const uint64_t from = others ? ~uint64_t{0} << (64 - __builtin_clzll(others)) : ~uint64_t{0};
    runs |= upTo & from;
    ends &= ends - 1;
  }
  return runs;
}

// What the passes over 64-byte blocks carry from block to block.
struct BlockCarry {
  char* o;
  bool inTag;
  bool afterSpace;
};

// One block of 64 bytes at `at`, the part of in at p: the masks of spaces,
// line ends and tag bytes give the bytes that go, which are then squeezed
// out. Only the bytes of valid count, top being the last of them, which is
// no space unless the block is whole. A block with a lone CR (rare) goes
// byte by byte.
template <bool kKeep, bool kCollapse>
QUORVIN_AVX2_INLINE void cleanBlock64(const char* in, size_t p, size_t n, const char* at,
                                      uint64_t valid, unsigned top, BlockCarry& c, BlockState& st) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
  const uint64_t spaces = equalMask64(lo, hi, ' ');
  const uint64_t crs = equalMask64(lo, hi, '\r');
  const uint64_t lfs = equalMask64(lo, hi, '\n');
  // in[n] is read only after a CR that ends the part.
  const char next = p + 64 < n || at[63] == '\r' ? at[64] : 'x';
  uint64_t ends = crs;
  if (kKeep) {
    ends |= lfs;
  } else {
    const uint64_t lfAfter = lfs >> 1 | uint64_t{next == '\n'} << 63;
    if ((crs & ~lfAfter & valid) != 0) {
      st.inTag = c.inTag;
      st.afterSpace = c.afterSpace;
      c.o = cleanRange(in, p, p + static_cast<size_t>(top) + 1, n, kKeep, kCollapse, st, c.o);
      c.inTag = st.inTag;
      c.afterSpace = st.afterSpace;
      return;
    }
  }
  // Trailing spaces: runs that a line end follows, in this block or after it.
  uint64_t lastSpaces = spaces & (ends >> 1);
  if (top == 63) {
    const uint64_t spaceAtTop = spaces >> 63;
    if ((spaceAtTop & uint64_t{next == ' '}) != 0) {
      size_t q = p + 65;
      while (q < n && in[q] == ' ') ++q;
      if (q < n && endsLine(in[q], kKeep)) lastSpaces |= uint64_t{1} << 63;
    } else {
      lastSpaces |= (spaceAtTop & uint64_t{endsLine(next, kKeep)}) << 63;
    }
  }
  uint64_t dropped = lastSpaces ? runsEndingAt(lastSpaces, spaces) : 0;
  if (kCollapse) {
    const uint64_t opens = equalMask64(lo, hi, '<');
    const uint64_t closes = equalMask64(lo, hi, '>');
    // A '<' starts a tag at its own byte; a '>' ends it after its byte.
    const uint64_t tag = latestIsSet(opens, closes << 1, c.inTag ? 1 : 0);
    const uint64_t outSpaces = spaces & ~tag;
    // A line end starts the count of spaces afresh, inside a tag too.
    const uint64_t others = (~spaces & ~tag) | ends;
    const uint64_t after = latestIsSet(outSpaces, others, c.afterSpace ? 1 : 0);
    dropped |= outSpaces & ((after << 1) | (c.afterSpace ? 1 : 0));
    c.inTag = ((tag & ~closes) >> top) & 1;
    c.afterSpace = (after >> top) & 1;
  }
  c.o = storeKept(lo, hi, dropped | ~valid, c.o);
}

// Blocks of 64 bytes, the last part of the input read from a copy padded
// with ordinary bytes.
template <bool kKeep, bool kCollapse>
QUORVIN_AVX2 size_t blocksAvx2(const char* in, size_t n, BlockState& st, char* out) {
  BlockCarry c{out, st.inTag, st.afterSpace};
  size_t p = 0;
  for (; p + 64 <= n; p += 64) {
    cleanBlock64<kKeep, kCollapse>(in, p, n, in + p, ~uint64_t{0}, 63, c, st);
  }
  if (p < n) {
    const size_t rest = n - p;
    alignas(32) char pad[128];
    std::memset(pad, 'x', sizeof pad);
    std::memcpy(pad, in + p, rest);
    if (in[n - 1] == '\r') pad[rest] = in[n];  // whether an LF follows the CR
    cleanBlock64<kKeep, kCollapse>(in, p, n, pad, (uint64_t{1} << rest) - 1,
                                   static_cast<unsigned>(rest - 1), c, st);
  }
  st.inTag = c.inTag;
  st.afterSpace = c.afterSpace;
  return static_cast<size_t>(c.o - out);
}

// Marks the 16-bit lanes of the 32 bytes at p that hold "sc" or "cr", in
// any letter case.
QUORVIN_AVX2_INLINE __m256i pairsAt(const char* p) {
  const __m256i v = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                    _mm256_set1_epi8(0x20));
  return _mm256_or_si256(_mm256_cmpeq_epi16(v, _mm256_set1_epi16(0x6373)),   // "sc"
                         _mm256_cmpeq_epi16(v, _mm256_set1_epi16(0x7263)));  // "cr"
}

// The word at s has "sc" at s and "cr" at s + 1, so one of the two lies at
// an even place: blocks of 64 bytes are screened for them there, and the
// rare hits checked whole, in order of where their word would start.
}  // namespace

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
  if (keep) {
    return collapse ? blocksAvx2<true, true>(in, n, st, out)
                    : blocksAvx2<true, false>(in, n, st, out);
  }
  return collapse ? blocksAvx2<false, true>(in, n, st, out)
                  : blocksAvx2<false, false>(in, n, st, out);
}

}  // namespace quorvin::block_paths
#endif
