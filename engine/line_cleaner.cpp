#include "engine/line_cleaner.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/simd_masks.h"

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

constexpr size_t kWord = 6;  // the length of SCRIPT

// Checks the starts i..last one by one.
bool containsScriptFrom(const unsigned char* p, size_t i, size_t last) {
  for (; i <= last; ++i) {
    if (matchesWordAt(p + i)) return true;
  }
  return false;
}

// Whether the word SCRIPT occurs in the line, in any letter case of a-z.
bool containsScriptScalar(std::string_view line) {
  if (line.size() < kWord) return false;
  return containsScriptFrom(reinterpret_cast<const unsigned char*>(line.data()), 0,
                            line.size() - kWord);
}

// The collapsing pass byte by byte over in[i, n), writing at o; inTag and
// afterSpace carry on from where a faster pass stopped. afterSpace: whether
// the last byte outside tags was a space (SpaceRun > 0); tags neither set
// nor clear it.
char* collapseBytes(const char* in, size_t i, size_t n, char* o, bool& inTag, bool afterSpace) {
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
  return o;
}

// The collapsing pass over in[0, n) into out, which has room for n + 16
// bytes. Returns the length of the result.
size_t collapseScalar(const char* in, size_t n, char* out, bool& state) {
  return static_cast<size_t>(collapseBytes(in, 0, n, out, state, false) - out);
}

#if defined(__SSE2__)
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

size_t collapseSse2(const char* in, size_t n, char* out, bool& state) {
  return static_cast<size_t>(collapseRest16(in, 0, n, out, state, false) - out);
}
#endif

#if defined(QUORVIN_HAVE_AVX2_PATH)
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

// Markup mode on the trimmed text: the script rule, then the collapsing
// pass, in one pass over the text where the line is not in a script block.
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
#endif

bool supported(CleanPath path) {
  switch (path) {
    case CleanPath::kScalar:
      return true;
    case CleanPath::kSse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case CleanPath::kAvx2:
#if defined(QUORVIN_HAVE_AVX2_PATH)
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
  }
  return false;
}

CleanPath fastestPath() {
  for (CleanPath path : {CleanPath::kAvx2, CleanPath::kSse2}) {
    if (supported(path)) return path;
  }
  return CleanPath::kScalar;
}

std::atomic<CleanPath> activePath{fastestPath()};

bool containsScript(std::string_view line, CleanPath path) {
  switch (path) {
#if defined(__SSE2__)
    case CleanPath::kSse2:
      return containsScriptSse2(line);
#endif
    default:
      return containsScriptScalar(line);
  }
}

size_t collapse(const char* in, size_t n, char* out, bool& state, CleanPath path) {
  switch (path) {
#if defined(__SSE2__)
    case CleanPath::kSse2:
      return collapseSse2(in, n, out, state);
#endif
    default:
      return collapseScalar(in, n, out, state);
  }
}

// The markup passes write at most this far past their result.
constexpr size_t kSlack = 64;
static_assert(kSlack <= kCleanSlack);

// Markup mode on the trimmed text into out, which has room for its size plus
// kSlack: the script rule, then the collapsing pass outside script blocks.
size_t cleanMarkup(std::string_view text, CleanState& state, char* out, CleanPath path) {
#if defined(QUORVIN_HAVE_AVX2_PATH)
  if (path == CleanPath::kAvx2) return cleanMarkupAvx2(text, state, out);
#endif
  if (containsScript(text, path)) state.InScript = !state.InScript;
  if (!state.InScript) return collapse(text.data(), text.size(), out, state.InTag, path);
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return text.size();
}

}  // namespace

size_t cleanLine(std::string_view line, bool markup, CleanState& state, char* out) {
  std::string_view text = line.substr(0, trimmedLength(line));
  if (markup) return cleanMarkup(text, state, out, activePath.load(std::memory_order_relaxed));
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return text.size();
}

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
  // Only the part beyond out's current size is zero-filled by resize.
  out.resize(text.size() + kSlack);
  out.resize(cleanMarkup(text, state, out.data(), activePath.load(std::memory_order_relaxed)));
}

std::string cleanLine(std::string_view line, bool markup, CleanState& state) {
  std::string out;
  cleanLine(line, markup, state, out);
  return out;
}

bool cleanPathSupported(CleanPath path) {
  return supported(path);
}

bool selectCleanPath(CleanPath path) {
  if (!supported(path)) return false;
  activePath.store(path, std::memory_order_relaxed);
  return true;
}

CleanPath selectedCleanPath() {
  return activePath.load(std::memory_order_relaxed);
}

}  // namespace quorvin
