#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/line_cleaner_paths.h"

#if defined(QUORVIN_HAVE_AVX2_PATH)
namespace quorvin::line_paths {

namespace {

using simd::equalMask64;
using simd::latestIsSet;
using simd::storeKept;

// Of one block of 64 bytes: the bits of the bytes read inside a tag, and of
// the spaces that are dropped.
struct BlockMarks {
  uint64_t inTag;
  uint64_t dropped;
};

// Marks the block lo, hi, carrying the state on to the next block.
QUORVIN_AVX2_INLINE BlockMarks markBlock(__m256i lo, __m256i hi, bool& inTag, bool& afterSpace) {
  const uint64_t opens = equalMask64(lo, hi, '<');
  const uint64_t closes = equalMask64(lo, hi, '>');
  const uint64_t spaces = equalMask64(lo, hi, ' ');
  // A '<' starts a tag at its own byte; a '>' ends it after its byte.
  const uint64_t tag = latestIsSet(opens, closes << 1, inTag ? 1 : 0);
  const uint64_t outSpaces = spaces & ~tag;
  const uint64_t outOthers = ~spaces & ~tag;
  // After each byte: was the last byte outside tags a space? Tags pass it on.
  const uint64_t after = latestIsSet(outSpaces, outOthers, afterSpace ? 1 : 0);
  const uint64_t dropped = outSpaces & ((after << 1) | (afterSpace ? 1 : 0));
  inTag = ((tag & ~closes) >> 63) != 0;
  afterSpace = (after >> 63) != 0;
  return {tag, dropped};
}

// Finds where "scri" in any letter case ends in the block (bits), with the
// letters of the previous block's end carried in prev.
struct WordScreen {
  uint64_t s = 0, c = 0, r = 0;  // the previous block's letter masks

  QUORVIN_AVX2_INLINE uint64_t ends(__m256i lo, __m256i hi) {
    const __m256i lower = _mm256_set1_epi8(0x20);
    lo = _mm256_or_si256(lo, lower);
    hi = _mm256_or_si256(hi, lower);
    const uint64_t ns = equalMask64(lo, hi, 's'), nc = equalMask64(lo, hi, 'c');
    const uint64_t nr = equalMask64(lo, hi, 'r'), ni = equalMask64(lo, hi, 'i');
    const uint64_t hits =
        ni & ((nr << 1) | (r >> 63)) & ((nc << 2) | (c >> 62)) & ((ns << 3) | (s >> 61));
    s = ns;
    c = nc;
    r = nr;
    return hits;
  }
};

// Whether one of the "scri" ending at the bits of hits, in the block at j,
// goes on to make the whole word within the line.
inline bool wordAtHits(const char* in, size_t n, size_t j, uint64_t hits) {
  while (hits != 0) {
    size_t start = j + static_cast<size_t>(__builtin_ctzll(hits)) - 3;
    if (start + kWord <= n && matchesWordAt(reinterpret_cast<const unsigned char*>(in + start)))
      return true;
    hits &= hits - 1;
  }
  return false;
}

// What the markup passes carry from block to block.
struct BlockPass {
  const char* in;
  size_t n;
  char* o;
  bool inTag;
  bool afterSpace = false;
  WordScreen screen;
};

// One block of the passes below, at j; true when the word was found.
template <bool kCollapse, bool kScan>
QUORVIN_AVX2_INLINE bool passBlock(BlockPass& p, size_t j, __m256i lo, __m256i hi) {
  if (kScan) {
    uint64_t hits = p.screen.ends(lo, hi);
    if (hits != 0 && wordAtHits(p.in, p.n, j, hits)) return true;
  }
  if (kCollapse) p.o = storeKept(lo, hi, markBlock(lo, hi, p.inTag, p.afterSpace).dropped, p.o);
  return false;
}

// The markup passes on blocks of 64 bytes at once. Tag and space state are
// worked out for a whole block from its masks of '<', '>' and spaces, and
// the dropped spaces squeezed out (kCollapse); the word SCRIPT is looked for
// in the same pass (kScan), which then stops at the first one and returns
// true, changing neither o nor inTag. The last part of the line is read from a copy padded with
// ordinary bytes. Writes at most 64 bytes past the result, whose end goes to o.
template <bool kCollapse, bool kScan>
QUORVIN_AVX2 bool markupBlocks(const char* in, size_t n, char*& o, bool& inTag) {
  BlockPass p{in, n, o, inTag, false, {}};
  size_t j = 0;
  bool found = false;
  for (; j + 64 <= n && !found; j += 64) {
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j + 32));
    found = passBlock<kCollapse, kScan>(p, j, lo, hi);
  }
  if (!found && j < n) {
    size_t rest = n - j;
    alignas(32) char pad[64];
    std::memset(pad, 'x', sizeof pad);
    std::memcpy(pad, in + j, rest);
    __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(pad));
    __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(pad + 32));
    // The padding is ordinary bytes: it drops nothing, spells no word and
    // leaves the tag state as the line's last byte left it.
    found = passBlock<kCollapse, kScan>(p, j, lo, hi);
    if (kCollapse) p.o -= 64 - rest;
  }
  if (found) return true;
  o = p.o;
  inTag = p.inTag;
  return false;
}

}  // namespace

QUORVIN_AVX2 size_t cleanMarkupAvx2(std::string_view text, CleanState& state, char* out) {
  char* o = out;
  if (!state.InScript) {
    if (!markupBlocks<true, true>(text.data(), text.size(), o, state.InTag))
      return static_cast<size_t>(o - out);
    state.InScript = true;
  } else if (markupBlocks<false, true>(text.data(), text.size(), o, state.InTag)) {
    state.InScript = false;
    markupBlocks<true, false>(text.data(), text.size(), o, state.InTag);
    return static_cast<size_t>(o - out);
  }
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return text.size();
}

}  // namespace quorvin::line_paths
#endif
