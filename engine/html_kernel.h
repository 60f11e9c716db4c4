#pragma once
// The parts of the HTML cleaner that its files share: the tokenizer's
// states, the elements it tells apart, byte classes, and the scans that
// find the next byte that matters. Internal to the engine.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/html_cleaner.h"
#include "engine/simd_masks.h"

#if defined(QUORVIN_HAVE_AVX2_PATH)
#define QUORVIN_HTML_AVX2 1
#endif

namespace quorvin {

// The tokenizer states of a browser that decide which bytes are text, tag,
// comment or raw text. Where the browser's states differ only in what they
// emit, one state here stands for them: a DOCTYPE, <?...> and </ followed by
// a non-letter all end at the first '>', as a bogus comment does.
enum class HtmlCleaner::State : uint8_t {
  // Text and the inside of a tag, which run() takes itself, come first.
  kData,
  kTagOpen,
  kEndTagOpen,
  kTagName,
  kBeforeAttrName,
  kAttrName,
  kAfterAttrName,
  kBeforeAttrValue,
  kAttrValueDouble,
  kAttrValueSingle,
  kAttrValueUnquoted,
  kAfterAttrValueQuoted,
  kSelfClosing,
  kMarkupDeclaration,  // after "<!": "--" or "[CDATA[" so far
  kBogusComment,
  kCommentStart,
  kCommentStartDash,
  kComment,
  kCommentEndDash,
  kCommentEnd,
  kCommentEndBang,
  kCdata,
  kCdataBracket,
  kCdataEnd,
  kRawText,  // the content of textarea, title, style, xmp, iframe, noembed, noframes
  kRawLessThan,
  kRawEndTagName,
  kScript,
  kScriptLessThan,
  kScriptEndTagName,
  kScriptEscapeStart,
  kScriptEscapeStartDash,
  kScriptEscaped,
  kScriptEscapedDash,
  kScriptEscapedDashDash,
  kScriptEscapedLessThan,
  kScriptEscapedEndTagName,
  kScriptDoubleEscapeStart,
  kScriptDoubleEscaped,
  kScriptDoubleEscapedDash,
  kScriptDoubleEscapedDashDash,
  kScriptDoubleEscapedLessThan,
  kScriptDoubleEscapeEnd,
  kPlaintext,
};

namespace html {

enum Element : uint8_t {
  kNone,
  kPre,
  kListing,
  kTextarea,
  kTitle,
  kStyle,
  kXmp,
  kIframe,
  kNoembed,
  kNoframes,
  kScriptElement,
  kPlaintextElement,
};

constexpr std::string_view kNames[] = {"",        "pre",      "listing", "textarea",
                                       "title",   "style",    "xmp",     "iframe",
                                       "noembed", "noframes", "script",  "plaintext"};

inline uint8_t elementNamed(const char* name, size_t length) {
  for (uint8_t e = 1; e < std::size(kNames); ++e) {
    if (kNames[e].size() == length && std::memcmp(kNames[e].data(), name, length) == 0) return e;
  }
  return kNone;
}

// Byte classes inside a tag: white space to the tokenizer (CR too, which the
// browser reads as LF), and the bytes that end a tag name, an attribute name
// and an unquoted attribute value.
enum : uint8_t { kSpace = 1, kEndsName = 2, kEndsAttrName = 4, kEndsUnquoted = 8 };
struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of() {
    for (unsigned char c : {'\t', '\n', '\f', '\r', ' '})
      of[c] = kSpace | kEndsName | kEndsAttrName | kEndsUnquoted;
    of[static_cast<unsigned char>('/')] = kEndsName | kEndsAttrName;
    of[static_cast<unsigned char>('>')] = kEndsName | kEndsAttrName | kEndsUnquoted;
    of[static_cast<unsigned char>('=')] = kEndsAttrName;
  }
};
constexpr ByteClasses kClasses;

inline uint8_t classOf(char b) {
  return kClasses.of[static_cast<unsigned char>(b)];
}
inline bool isSpace(unsigned char b) {
  return (kClasses.of[b] & kSpace) != 0;
}
constexpr unsigned char lower(unsigned char b) {
  return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 0x20) : b;
}
constexpr bool isLetter(unsigned char b) {
  return static_cast<unsigned char>((b | 0x20) - 'a') < 26;
}

// The scans that find the next byte that matters, each from p[i] up to p[n]
// (all of p[0, n) is readable); n when there is none. text finds the first
// '<', or the first of two spaces in a row.
struct ScalarScan {
  static constexpr bool kBlocks = false;  // takes tags byte by byte
  static constexpr bool kRuns = false;
  static size_t text(const char* p, size_t i, size_t n) {
    for (; i < n; ++i) {
      if (p[i] == '<') return i;
      if (p[i] == ' ' && i + 1 < n && p[i + 1] == ' ') return i;
    }
    return n;
  }
  static size_t byte(const char* p, size_t i, size_t n, char c) {
    for (; i < n; ++i) {
      if (p[i] == c) return i;
    }
    return n;
  }
  static size_t either(const char* p, size_t i, size_t n, char a, char b) {
    for (; i < n; ++i) {
      if (p[i] == a || p[i] == b) return i;
    }
    return n;
  }
};

#if defined(__SSE2__)
inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline unsigned equal16(__m128i v, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
inline unsigned first(unsigned hits) {
  return static_cast<unsigned>(__builtin_ctz(hits));
}

// Blocks of 16 from i on; the last few bytes, when the part holds 16 or
// more, as the block that ends at n, with the bytes before i masked off.
struct Sse2Scan {
  static unsigned textHits(const char* p, size_t i, size_t n) {
    const __m128i v = load16(p + i);
    const unsigned spaces = equal16(v, ' ');
    unsigned hits = equal16(v, '<') | (spaces & (spaces >> 1));
    // The block's last space pairs with a space after it.
    if (i + 16 < n && p[i + 16] == ' ' && p[i + 15] == ' ') hits |= 0x8000u;
    return hits;
  }
  static size_t text(const char* p, size_t i, size_t n) {
    for (; i + 16 <= n; i += 16) {
      const unsigned hits = textHits(p, i, n);
      if (hits != 0) return i + first(hits);
    }
    if (i == n) return n;
    if (n < 16) return ScalarScan::text(p, i, n);
    const size_t at = n - 16;
    const unsigned hits = textHits(p, at, n) & (0xFFFFu << (i - at));
    return hits != 0 ? at + first(hits) : n;
  }
  static unsigned eitherHits(const char* p, size_t i, char a, char b) {
    const __m128i v = load16(p + i);
    return equal16(v, a) | equal16(v, b);
  }
  static size_t either(const char* p, size_t i, size_t n, char a, char b) {
    for (; i + 16 <= n; i += 16) {
      const unsigned hits = eitherHits(p, i, a, b);
      if (hits != 0) return i + first(hits);
    }
    if (i == n) return n;
    if (n < 16) return ScalarScan::either(p, i, n, a, b);
    const size_t at = n - 16;
    const unsigned hits = eitherHits(p, at, a, b) & (0xFFFFu << (i - at));
    return hits != 0 ? at + first(hits) : n;
  }
  static size_t byte(const char* p, size_t i, size_t n, char c) { return either(p, i, n, c, c); }

  // Tags in blocks of 16, in parts of 16 bytes or more.
  static constexpr bool kBlocks = true;
  static constexpr bool kRuns = false;
  // The 16 bytes that hold p[i] and as many after it as the part has: those
  // from i on, or near its end the part's last 16; shift is i's place.
  struct Block {
    __m128i v;
    unsigned shift;
  };
  static Block blockAt(const char* p, size_t i, size_t n) {
    const size_t base = i + 16 <= n ? i : n - 16;
    return {load16(p + base), static_cast<unsigned>(i - base)};
  }
  // The length of the tag name at p[i] when it ends in the block, else 16.
  static unsigned nameLength(const char* p, size_t i, size_t n) {
    const Block block = blockAt(p, i, n);
    const unsigned ends =
        (whiteSpace(block.v) | equal16(block.v, '/') | equal16(block.v, '>')) >> block.shift;
    const unsigned length = first(ends | (0x10000u >> block.shift));
    return length < 16 - block.shift ? length : 16;
  }
  // The element that the name of that length at p[i] names.
  static uint8_t element(const char* p, size_t i, size_t n, unsigned length) {
    if (length < 3 || length > 9) return kNone;
    const Block block = blockAt(p, i, n);
    const __m128i fromA = _mm_sub_epi8(block.v, _mm_set1_epi8('A'));
    const __m128i capital = _mm_cmpeq_epi8(_mm_min_epu8(fromA, _mm_set1_epi8(25)), fromA);
    alignas(16) char lowered[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lowered),
                    _mm_or_si128(block.v, _mm_and_si128(capital, _mm_set1_epi8(0x20))));
    return elementNamed(lowered + block.shift, length);
  }
  // In the state before an attribute name at p[i]: when white space, a name
  // and '=' are followed by a quote in the block, the distance to the quote,
  // which opens the value; else 0.
  static unsigned quotedValueAt(const char* p, size_t i, size_t n) {
    const Block block = blockAt(p, i, n);
    const __m128i v = block.v;
    const unsigned spaces = whiteSpace(v) >> block.shift;
    const unsigned equals = equal16(v, '=') >> block.shift;
    const unsigned quotes = (equal16(v, '"') | equal16(v, '\'')) >> block.shift;
    const unsigned names = (~(whiteSpace(v) | equal16(v, '=') | equal16(v, '"') | equal16(v, '\'') |
                              equal16(v, '/') | equal16(v, '>')) &
                            0xFFFFu) >>
                           block.shift;
    const unsigned start = first(~spaces | 0x10000u);
    const unsigned rest = names >> start;
    if ((rest & 1u) == 0) return 0;
    const unsigned at = start + first(~rest);  // the byte after the name
    if (((equals >> at) & 1u) == 0 || ((quotes >> (at + 1)) & 1u) == 0) return 0;
    return at + 1;
  }
  static unsigned whiteSpace(__m128i v) {
    return equal16(v, ' ') | equal16(v, '\t') | equal16(v, '\n') | equal16(v, '\f') |
           equal16(v, '\r');
  }
};
#endif

#if defined(QUORVIN_HTML_AVX2)
using simd::latestIsSet;

QUORVIN_AVX2_INLINE uint32_t equal32(__m256i v, char c) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c))));
}
QUORVIN_AVX2_INLINE __m256i load32(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Blocks of 32, then the SSE2 scan for the rest.
QUORVIN_AVX2 inline size_t textAvx2(const char* p, size_t i, size_t n) {
  for (; i + 32 <= n; i += 32) {
    const __m256i v = load32(p + i);
    const uint32_t spaces = equal32(v, ' ');
    uint32_t hits = equal32(v, '<') | (spaces & (spaces >> 1));
    if (i + 32 < n && p[i + 32] == ' ' && p[i + 31] == ' ') hits |= 0x80000000u;
    if (hits != 0) return i + first(hits);
  }
  return Sse2Scan::text(p, i, n);
}

QUORVIN_AVX2 inline size_t eitherAvx2(const char* p, size_t i, size_t n, char a, char b) {
  for (; i + 32 <= n; i += 32) {
    const __m256i v = load32(p + i);
    const uint32_t hits = equal32(v, a) | equal32(v, b);
    if (hits != 0) return i + first(hits);
  }
  return Sse2Scan::either(p, i, n, a, b);
}

// Writes the 64 bytes of block at o without the dropped ones, which lie
// within the first count; returns the end of the first count less those.
QUORVIN_AVX2 inline char* storeKeptAvx2(const char* block, uint64_t dropped, unsigned count,
                                        char* o) {
  char* const end = o + count - static_cast<unsigned>(__builtin_popcountll(dropped));
  for (unsigned g = 0; g < 8; ++g) {
    const unsigned m = static_cast<unsigned>(dropped >> (8 * g)) & 0xFFu;
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * g));
    const __m128i places = _mm_cvtsi64_si128(static_cast<long long>(simd::kKeepShuffles.entry[m]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(bytes, places));
    o += 8 - static_cast<unsigned>(__builtin_popcount(m));
  }
  return end;
}

// As storeKeptAvx2, with an LF after each CR of lone (which lines of
// LineEnds::kSystem gain); byte by byte, as such CRs are rare.
inline char* storeAddingLf(const char* block, uint64_t dropped, uint64_t lone, unsigned count,
                           char* o) {
  for (unsigned k = 0; k < count; ++k) {
    if ((dropped >> k) & 1u) continue;
    *o++ = block[k];
    if ((lone >> k) & 1u) *o++ = '\n';
  }
  return o;
}

// Most runs in a page are short: the first 16 bytes are looked at here, the
// rest of a longer run in blocks of 32.
struct Avx2Scan : Sse2Scan {
  static size_t text(const char* p, size_t i, size_t n) {
    if (i + 16 > n) return Sse2Scan::text(p, i, n);
    const unsigned hits = Sse2Scan::textHits(p, i, n);
    return hits != 0 ? i + first(hits) : textAvx2(p, i + 16, n);
  }
  static size_t either(const char* p, size_t i, size_t n, char a, char b) {
    if (i + 16 > n) return Sse2Scan::either(p, i, n, a, b);
    const unsigned hits = Sse2Scan::eitherHits(p, i, a, b);
    return hits != 0 ? i + first(hits) : eitherAvx2(p, i + 16, n, a, b);
  }
  static size_t byte(const char* p, size_t i, size_t n, char c) { return either(p, i, n, c, c); }
  static constexpr bool kRuns = true;  // text and simple tags in blocks (runBlocksAvx2)
};

// The first three bytes, in lower case, of the names of the elements that
// matter here.
constexpr uint32_t prefixKey(std::string_view name) {
  return uint32_t{static_cast<unsigned char>(name[0])} |
         uint32_t{static_cast<unsigned char>(name[1])} << 8 |
         uint32_t{static_cast<unsigned char>(name[2])} << 16;
}
constexpr uint32_t kPrefixes[] = {prefixKey("pre"), prefixKey("lis"), prefixKey("tex"),
                                  prefixKey("tit"), prefixKey("sty"), prefixKey("xmp"),
                                  prefixKey("ifr"), prefixKey("noe"), prefixKey("nof"),
                                  prefixKey("scr"), prefixKey("pla")};

// Whether the name at p (three bytes readable) may be one that matters.
inline bool mayName(const char* p) {
  uint32_t key = 0;
  std::memcpy(&key, p, 3);
  // Letters only need | 0x20; any other byte that it makes a letter fails
  // the full comparison later.
  key |= 0x202020;
  bool hit = false;
  for (uint32_t prefix : kPrefixes) hit |= key == prefix;
  return hit;
}

// The element named at block[at], of which size bytes can be read.
inline uint8_t elementAt(const char* block, size_t at, size_t size) {
  char name[9];
  unsigned length = 0;
  for (; at < size && (classOf(block[at]) & kEndsName) == 0; ++at) {
    if (length == sizeof name) return kNone;
    name[length++] = static_cast<char>(lower(static_cast<unsigned char>(block[at])));
  }
  return elementNamed(name, length);
}

#endif

// The data state hands text to the block pass when this many bytes are left.
constexpr size_t kBlockRun = 16;

inline char* put(char* o, const char* bytes, size_t n) {
  std::memcpy(o, bytes, n);
  return o + n;
}

}  // namespace html
}  // namespace quorvin
