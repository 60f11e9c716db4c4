#pragma once
// The plain and classic rules over blocks of 64 bytes, written once over a
// family of SIMD instructions and compiled in the file of each family, with
// QUORVIN_KERNEL_TARGET (the family's target attribute) defined first. A
// family Simd gives: Block; load(const char*) of 64 bytes; equal(block, byte),
// the bits of the bytes that equal byte; storeKept(block, dropped, o), the
// bytes whose bit is clear written at o (writing up to 64), returning the
// end of them. Internal to the engine.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/block_cleaner_paths.h"
#include "engine/simd_masks.h"

namespace quorvin::block_paths {
// A copy in each family's file.
namespace {

using simd::latestIsSet;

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
template <class Simd, bool kKeep, bool kCollapse>
QUORVIN_KERNEL_TARGET __attribute__((always_inline)) inline void cleanBlock64(
    const char* in, size_t p, size_t n, const char* at, uint64_t valid, unsigned top, BlockCarry& c,
    BlockState& st) {
  const typename Simd::Block block = Simd::load(at);
  const uint64_t spaces = Simd::equal(block, ' ');
  const uint64_t crs = Simd::equal(block, '\r');
  const uint64_t lfs = Simd::equal(block, '\n');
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
    const uint64_t opens = Simd::equal(block, '<');
    const uint64_t closes = Simd::equal(block, '>');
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
  c.o = Simd::storeKept(block, dropped | ~valid, c.o);
}

// Blocks of 64 bytes, the last part of the input read from a copy padded
// with ordinary bytes.
template <class Simd, bool kKeep, bool kCollapse>
QUORVIN_KERNEL_TARGET size_t blocks(const char* in, size_t n, BlockState& st, char* out) {
  BlockCarry c{out, st.inTag, st.afterSpace};
  size_t p = 0;
  for (; p + 64 <= n; p += 64) {
    cleanBlock64<Simd, kKeep, kCollapse>(in, p, n, in + p, ~uint64_t{0}, 63, c, st);
  }
  if (p < n) {
    const size_t rest = n - p;
    alignas(32) char pad[128];
    std::memset(pad, 'x', sizeof pad);
    std::memcpy(pad, in + p, rest);
    if (in[n - 1] == '\r') pad[rest] = in[n];  // whether an LF follows the CR
    cleanBlock64<Simd, kKeep, kCollapse>(in, p, n, pad, (uint64_t{1} << rest) - 1,
                                         static_cast<unsigned>(rest - 1), c, st);
  }
  st.inTag = c.inTag;
  st.afterSpace = c.afterSpace;
  return static_cast<size_t>(c.o - out);
}

template <class Simd>
QUORVIN_KERNEL_TARGET size_t cleanBlocks(const char* in, size_t n, bool keep, bool collapse,
                                         BlockState& st, char* out) {
  if (keep) {
    return collapse ? blocks<Simd, true, true>(in, n, st, out)
                    : blocks<Simd, true, false>(in, n, st, out);
  }
  return collapse ? blocks<Simd, false, true>(in, n, st, out)
                  : blocks<Simd, false, false>(in, n, st, out);
}

}  // namespace
}  // namespace quorvin::block_paths
