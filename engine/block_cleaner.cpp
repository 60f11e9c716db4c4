#include "engine/block_cleaner.h"

#include <algorithm>
#include <cstring>

#include "engine/line_cleaner.h"
#include "engine/simd_masks.h"

namespace quorvin {

namespace {

constexpr size_t kWord = 6;  // the length of SCRIPT

// Whether the six bytes at p spell the word in any letter case of a-z: a
// byte b matches a lowercase letter c exactly when (b | 0x20) == c.
inline bool wordAt(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (u[0] | 0x20) == 's' && (u[1] | 0x20) == 'c' && (u[2] | 0x20) == 'r' &&
         (u[3] | 0x20) == 'i' && (u[4] | 0x20) == 'p' && (u[5] | 0x20) == 't';
}

size_t findScriptFrom(const char* in, size_t i, size_t n) {
  for (; i + kWord <= n; ++i) {
    if (wordAt(in + i)) return i;
  }
  return n;
}

inline bool endsLine(char b, bool keep) {
  return b == '\r' || (keep && b == '\n');
}

// The rules byte by byte over in[i, stop), writing at o; in[stop, n] may be
// looked at to see where a run of spaces ends.
char* cleanRange(const char* in, size_t i, size_t stop, size_t n, bool keep, bool collapse,
                 BlockState& st, char* o) {
  while (i < stop) {
    const char b = in[i];
    if (b == ' ') {
      size_t j = i + 1;
      while (j < n && in[j] == ' ') ++j;
      const size_t end = std::min(j, stop);
      // A run that reaches a line end is the line's trailing spaces.
      if (!endsLine(in[j], keep)) {
        if (collapse && !st.inTag) {
          if (!st.afterSpace) *o++ = ' ';
          st.afterSpace = true;
        } else {
          std::memset(o, ' ', end - i);
          o += end - i;
        }
      }
      i = end;
      continue;
    }
    *o++ = b;
    if (b == '\r') {
      st.afterSpace = false;
      if (!keep && in[i + 1] != '\n') {
        *o++ = '\n';
        ++st.addedLf;
      }
    } else if (keep && b == '\n') {
      st.afterSpace = false;
    } else if (collapse) {
      if (b == '<') {
        st.inTag = true;
      } else if (st.inTag) {
        if (b == '>') st.inTag = false;
      } else {
        st.afterSpace = false;
      }
    }
    ++i;
  }
  return o;
}

#if defined(QUORVIN_HAVE_AVX2_PATH)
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

// Blocks of 64 bytes: the masks of spaces, line ends and tag bytes give the
// bytes that go, which are then squeezed out. A block with a lone CR (rare)
// goes byte by byte, as does nothing else. The last part of the input is
// read from a copy padded with ordinary bytes.
QUORVIN_AVX2 size_t cleanBlockAvx2(const char* in, size_t n, bool keep, bool collapse,
                                   BlockState& st, char* out) {
  char* o = out;
  bool inTag = st.inTag;
  bool afterSpace = st.afterSpace;
  alignas(32) char pad[128];
  for (size_t p = 0; p < n;) {
    const size_t rest = n - p;
    const char* at = in + p;
    unsigned top = 63;
    uint64_t valid = ~uint64_t{0};
    if (rest < 64) {
      std::memset(pad, 'x', sizeof pad);
      std::memcpy(pad, at, rest + 1);  // in[n] too, for a CR at the end
      at = pad;
      top = static_cast<unsigned>(rest - 1);
      valid = (uint64_t{1} << rest) - 1;
    }
    const size_t len = std::min<size_t>(rest, 64);
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    const uint64_t spaces = equalMask64(lo, hi, ' ');
    const uint64_t crs = equalMask64(lo, hi, '\r');
    uint64_t ends = crs;
    if (keep) {
      ends |= equalMask64(lo, hi, '\n');
    } else if (crs != 0) {
      const uint64_t lfs = equalMask64(lo, hi, '\n') >> 1 | uint64_t{at[64] == '\n'} << 63;
      if ((crs & ~lfs & valid) != 0) {
        st.inTag = inTag;
        st.afterSpace = afterSpace;
        o = cleanRange(in, p, p + len, n, keep, collapse, st, o);
        inTag = st.inTag;
        afterSpace = st.afterSpace;
        p += len;
        continue;
      }
    }
    // Trailing spaces: runs that a line end follows, in this block or after it.
    uint64_t lastSpaces = spaces & (ends >> 1);
    if ((spaces >> top) & 1) {
      size_t q = p + 64;
      while (q < n && in[q] == ' ') ++q;
      if (q < n && endsLine(in[q], keep)) lastSpaces |= uint64_t{1} << 63;
    }
    uint64_t dropped = lastSpaces ? runsEndingAt(lastSpaces, spaces) : 0;
    if (collapse) {
      const uint64_t opens = equalMask64(lo, hi, '<');
      const uint64_t closes = equalMask64(lo, hi, '>');
      // A '<' starts a tag at its own byte; a '>' ends it after its byte.
      const uint64_t tag = latestIsSet(opens, closes << 1, inTag ? 1 : 0);
      const uint64_t outSpaces = spaces & ~tag;
      // A line end starts the count of spaces afresh, inside a tag too.
      const uint64_t others = (~spaces & ~tag) | ends;
      const uint64_t after = latestIsSet(outSpaces, others, afterSpace ? 1 : 0);
      dropped |= outSpaces & ((after << 1) | (afterSpace ? 1 : 0));
      inTag = ((tag & ~closes) >> top) & 1;
      afterSpace = (after >> top) & 1;
    }
    o = storeKept(lo, hi, dropped | ~valid, o);
    p += len;
  }
  st.inTag = inTag;
  st.afterSpace = afterSpace;
  return static_cast<size_t>(o - out);
}

// Marks the 32 places from p at which "sc" starts, in any letter case.
QUORVIN_AVX2_INLINE __m256i pairsAt(const char* p) {
  const __m256i lower = _mm256_set1_epi8(0x20);
  __m256i a = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), lower);
  __m256i b = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), lower);
  return _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('s')),
                          _mm256_cmpeq_epi8(b, _mm256_set1_epi8('c')));
}

QUORVIN_AVX2 size_t findScriptAvx2(const char* in, size_t n) {
  size_t i = 0;
  // Blocks of 64 starts are screened for "sc"; the rare hits are checked whole.
  for (; i + 64 + kWord <= n; i += 64) {
    const __m256i lo = pairsAt(in + i);
    const __m256i hi = pairsAt(in + i + 32);
    if (_mm256_testz_si256(_mm256_or_si256(lo, hi), _mm256_or_si256(lo, hi))) continue;
    uint64_t m = static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
                 uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32;
    while (m != 0) {
      const size_t k = i + static_cast<size_t>(__builtin_ctzll(m));
      if (wordAt(in + k)) return k;
      m &= m - 1;
    }
  }
  return findScriptFrom(in, i, n);
}
#endif

bool useAvx2() {
#if defined(QUORVIN_HAVE_AVX2_PATH)
  return selectedCleanPath() == CleanPath::kAvx2;
#else
  return false;
#endif
}

}  // namespace

size_t cleanBlock(const char* in, size_t n, LineEnds ends, BlockRule rule, BlockState& state,
                  char* out) {
  const bool keep = ends == LineEnds::kKeep;
  const bool collapse = rule == BlockRule::kCollapse;
#if defined(QUORVIN_HAVE_AVX2_PATH)
  if (useAvx2()) return cleanBlockAvx2(in, n, keep, collapse, state, out);
#endif
  return static_cast<size_t>(cleanRange(in, 0, n, n, keep, collapse, state, out) - out);
}

size_t findScript(const char* in, size_t n) {
#if defined(QUORVIN_HAVE_AVX2_PATH)
  if (useAvx2()) return findScriptAvx2(in, n);
#endif
  return findScriptFrom(in, 0, n);
}

}  // namespace quorvin
