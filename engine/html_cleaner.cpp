#include "engine/html_cleaner.h"

#include <cstring>
#include <iterator>

#include "engine/line_cleaner.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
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

namespace {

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

uint8_t elementNamed(const char* name, size_t length) {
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
inline unsigned char lower(unsigned char b) {
  return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 0x20) : b;
}
inline bool isLetter(unsigned char b) {
  return static_cast<unsigned char>((b | 0x20) - 'a') < 26;
}

// The scans that find the next byte that matters, each from p[i] up to p[n]
// (all of p[0, n) is readable); n when there is none. text finds the first
// '<', or the first of two spaces in a row.
struct ScalarScan {
  static constexpr bool kBlocks = false;  // takes tags byte by byte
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
#define QUORVIN_AVX2 __attribute__((target("avx2")))
#define QUORVIN_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

QUORVIN_AVX2_INLINE uint32_t equal32(__m256i v, char c) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c))));
}
QUORVIN_AVX2_INLINE __m256i load32(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Blocks of 32, then the SSE2 scan for the rest.
QUORVIN_AVX2 size_t textAvx2(const char* p, size_t i, size_t n) {
  for (; i + 32 <= n; i += 32) {
    const __m256i v = load32(p + i);
    const uint32_t spaces = equal32(v, ' ');
    uint32_t hits = equal32(v, '<') | (spaces & (spaces >> 1));
    if (i + 32 < n && p[i + 32] == ' ' && p[i + 31] == ' ') hits |= 0x80000000u;
    if (hits != 0) return i + first(hits);
  }
  return Sse2Scan::text(p, i, n);
}

QUORVIN_AVX2 size_t eitherAvx2(const char* p, size_t i, size_t n, char a, char b) {
  for (; i + 32 <= n; i += 32) {
    const __m256i v = load32(p + i);
    const uint32_t hits = equal32(v, a) | equal32(v, b);
    if (hits != 0) return i + first(hits);
  }
  return Sse2Scan::either(p, i, n, a, b);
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
};
#endif

}  // namespace

HtmlCleaner::Run HtmlCleaner::selectRun() {
  [[maybe_unused]] const CleanPath path = selectedCleanPath();
#if defined(QUORVIN_HTML_AVX2)
  if (path == CleanPath::kAvx2) return &HtmlCleaner::run<Avx2Scan>;
#endif
#if defined(__SSE2__)
  if (path != CleanPath::kScalar) return &HtmlCleaner::run<Sse2Scan>;
#endif
  return &HtmlCleaner::run<ScalarScan>;
}

HtmlCleaner::HtmlCleaner() : run_(selectRun()), state_(State::kData) {}

bool HtmlCleaner::droppable() const {
  if (keeping()) return false;
  switch (state_) {
    case State::kData:
    case State::kBeforeAttrName:
    case State::kAfterAttrName:
    case State::kBeforeAttrValue:
      return true;
    default:
      return false;
  }
}

void HtmlCleaner::clean(std::string_view part, std::string& out) {
  const char* p = part.data();
  const size_t n = part.size();
  size_t i = 0;
  size_t from = 0;
  if (heldText_) {
    while (i < n && p[i] == ' ') ++i;
    if (i == n) return;
    heldText_ = false;
    // The run's one space: the part's last leading one, or the held one.
    if (i > 0) {
      from = i - 1;
    } else {
      out += ' ';
    }
  } else if (heldTag_ != 0) {
    // More white space leaves every state that holds spaces as it is.
    while (i < n && p[i] == ' ') ++i;
    if (i == n) {
      heldTag_ += n;
      return;
    }
    out.append(heldTag_, ' ');
    heldTag_ = 0;
  }

  (this->*run_)(p, i, n, from, out);

  size_t end = n;
  if (droppable()) {
    while (end > from && p[end - 1] == ' ') --end;
  }
  out.append(p + from, end - from);
  if (end < n) {
    if (state_ == State::kData) {
      heldText_ = true;
    } else {
      heldTag_ = n - end;
    }
  }
}

void HtmlCleaner::endLine(std::string& out) {
  heldText_ = false;
  heldTag_ = 0;
  switch (state_) {
    case State::kData:
    case State::kBeforeAttrName:
    case State::kAfterAttrName:
    case State::kBeforeAttrValue:
    case State::kAttrValueDouble:
    case State::kAttrValueSingle:
    case State::kComment:
    case State::kBogusComment:
    case State::kCdata:
    case State::kRawText:
    case State::kScript:
    case State::kScriptEscaped:
    case State::kScriptDoubleEscaped:
    case State::kPlaintext:
      return;  // states that an LF leaves as they are
    default:
      break;
  }
  // The line end is white space to the tokenizer. An LF drops nothing, so
  // this writes nothing.
  static const char kLineEnd = '\n';
  size_t from = 0;
  (this->*run_)(&kLineEnd, 0, 1, from, out);
}

void HtmlCleaner::startTag(bool end) {
  endTag_ = end;
  nameLength_ = 0;
  element_ = kNone;
  state_ = State::kTagName;
}

void HtmlCleaner::endTagName() {
  element_ = nameLength_ <= kLongestName ? elementNamed(name_, nameLength_) : uint8_t{kNone};
}

inline void HtmlCleaner::finishTag() {
  state_ = State::kData;
  if (endTag_) {
    if (element_ == kPre && preDepth_ != 0) --preDepth_;
    if (element_ == kListing && listingDepth_ != 0) --listingDepth_;
    return;
  }
  switch (element_) {
    case kNone:
      break;
    case kPre:
      ++preDepth_;
      break;
    case kListing:
      ++listingDepth_;
      break;
    case kScriptElement:
      state_ = State::kScript;
      break;
    case kPlaintextElement:
      state_ = State::kPlaintext;
      break;
    default:
      state_ = State::kRawText;
      rawElement_ = element_;
      break;
  }
}

template <class Scan>
void HtmlCleaner::run(const char* p, size_t i, size_t n, size_t& from, std::string& out) {
  unsigned char b;
  // The states a page spends its time in jump to each other directly; the
  // others go through step().
dispatch:
  switch (state_) {
    case State::kData:
      goto data;
    case State::kTagOpen:
      goto tagOpen;
    case State::kEndTagOpen:
      goto endTagOpen;
    case State::kTagName:
      goto tagName;
    case State::kBeforeAttrName:
      goto beforeAttrName;
    case State::kAttrName:
      goto attrName;
    case State::kAfterAttrName:
      goto afterAttrName;
    case State::kBeforeAttrValue:
      goto beforeAttrValue;
    case State::kAttrValueDouble:
      goto valueDouble;
    case State::kAttrValueSingle:
      goto valueSingle;
    case State::kAttrValueUnquoted:
      goto valueUnquoted;
    case State::kAfterAttrValueQuoted:
      goto afterQuoted;
    case State::kSelfClosing:
      goto selfClosing;
    default:
      goto other;
  }

data:
  if (keeping()) {
    i = Scan::byte(p, i, n, '<');
  } else {
    for (;;) {
      i = Scan::text(p, i, n);
      if (i == n || p[i] == '<') break;
      // Two or more spaces: the run's last one goes out with what follows.
      out.append(p + from, i - from);
      i += 2;
      while (i < n && p[i] == ' ') ++i;
      from = i - 1;
    }
  }
  if (i == n) {
    state_ = State::kData;
    return;
  }
  ++i;
tagOpen:
  if (i == n) {
    state_ = State::kTagOpen;
    return;
  }
  b = static_cast<unsigned char>(p[i]);
  if (isLetter(b)) {
    endTag_ = false;
    goto nameStart;
  }
  if (b == '/') {
    ++i;
    goto endTagOpen;
  }
  if (b == '!' || b == '?') {
    state_ = State::kTagOpen;
    goto other;
  }
  goto data;  // the '<' was text
endTagOpen:
  if (i == n) {
    state_ = State::kEndTagOpen;
    return;
  }
  if (!isLetter(static_cast<unsigned char>(p[i]))) {
    state_ = State::kEndTagOpen;
    goto other;
  }
  endTag_ = true;
nameStart:
  nameLength_ = 0;
  element_ = kNone;
  if constexpr (Scan::kBlocks) {
    if (n >= 16) {
      const unsigned length = Scan::nameLength(p, i, n);
      if (length < 16) {
        element_ = Scan::element(p, i, n, length);
        i += length;
        goto afterName;
      }
    }
  }
tagName : {
  size_t j = i;
  while (j < n && (classOf(p[j]) & kEndsName) == 0) ++j;
  if (nameLength_ + (j - i) <= kLongestName) {
    for (; i < j; ++i)
      name_[nameLength_++] = static_cast<char>(lower(static_cast<unsigned char>(p[i])));
  } else {
    nameLength_ = kLongestName + 1;  // names no element that matters here
  }
  i = j;
}
  if (i == n) {
    state_ = State::kTagName;
    return;
  }
  endTagName();
  goto afterName;
afterName:
  b = static_cast<unsigned char>(p[i++]);
  if (b == '>') goto finish;
  if (b == '/') goto selfClosing;
beforeAttrName:
  if constexpr (Scan::kBlocks) {
    if (n >= 16) {
      const unsigned quote = Scan::quotedValueAt(p, i, n);
      if (quote != 0) {
        i += quote + 1;
        if (p[i - 1] == '"') goto valueDouble;
        goto valueSingle;
      }
    }
  }
  while (i < n && isSpace(static_cast<unsigned char>(p[i]))) ++i;
  if (i == n) {
    state_ = State::kBeforeAttrName;
    return;
  }
  b = static_cast<unsigned char>(p[i++]);
  if (b == '>') goto finish;
  if (b == '/') goto selfClosing;
  // b, '=' too, is the name's first byte
attrName:
  while (i < n && (classOf(p[i]) & kEndsAttrName) == 0) ++i;
  if (i == n) {
    state_ = State::kAttrName;
    return;
  }
  b = static_cast<unsigned char>(p[i++]);
  if (b == '=') goto beforeAttrValue;
  if (b == '>') goto finish;
  if (b == '/') goto selfClosing;
afterAttrName:
  while (i < n && isSpace(static_cast<unsigned char>(p[i]))) ++i;
  if (i == n) {
    state_ = State::kAfterAttrName;
    return;
  }
  b = static_cast<unsigned char>(p[i++]);
  if (b == '=') goto beforeAttrValue;
  if (b == '>') goto finish;
  if (b == '/') goto selfClosing;
  goto attrName;
beforeAttrValue:
  while (i < n && isSpace(static_cast<unsigned char>(p[i]))) ++i;
  if (i == n) {
    state_ = State::kBeforeAttrValue;
    return;
  }
  b = static_cast<unsigned char>(p[i++]);
  if (b == '"') goto valueDouble;
  if (b == '\'') goto valueSingle;
  if (b == '>') goto finish;
valueUnquoted:
  while (i < n && (classOf(p[i]) & kEndsUnquoted) == 0) ++i;
  if (i == n) {
    state_ = State::kAttrValueUnquoted;
    return;
  }
  if (p[i++] == '>') goto finish;
  goto beforeAttrName;
valueDouble:
  i = Scan::byte(p, i, n, '"');
  if (i == n) {
    state_ = State::kAttrValueDouble;
    return;
  }
  ++i;
  goto afterQuoted;
valueSingle:
  i = Scan::byte(p, i, n, '\'');
  if (i == n) {
    state_ = State::kAttrValueSingle;
    return;
  }
  ++i;
afterQuoted:
  if (i == n) {
    state_ = State::kAfterAttrValueQuoted;
    return;
  }
  b = static_cast<unsigned char>(p[i]);
  if (b == '>') {
    ++i;
    goto finish;
  }
  if (b == '/') {
    ++i;
    goto selfClosing;
  }
  goto beforeAttrName;  // white space, or the next name's first byte
selfClosing:
  if (i == n) {
    state_ = State::kSelfClosing;
    return;
  }
  if (p[i] == '>') {
    ++i;
    goto finish;
  }
  goto beforeAttrName;
finish:
  finishTag();
  if (state_ == State::kData) goto data;

other:
  while (i < n) {
    switch (state_) {
      case State::kComment:
        i = Scan::byte(p, i, n, '-');
        if (i < n) {
          state_ = State::kCommentEndDash;
          ++i;
        }
        break;
      case State::kBogusComment:
        i = Scan::byte(p, i, n, '>');
        if (i < n) {
          state_ = State::kData;
          ++i;
        }
        break;
      case State::kCdata:
        i = Scan::byte(p, i, n, ']');
        if (i < n) {
          state_ = State::kCdataBracket;
          ++i;
        }
        break;
      case State::kRawText:
        i = Scan::byte(p, i, n, '<');
        if (i < n) {
          state_ = State::kRawLessThan;
          ++i;
        }
        break;
      case State::kScript:
        i = Scan::byte(p, i, n, '<');
        if (i < n) {
          state_ = State::kScriptLessThan;
          ++i;
        }
        break;
      case State::kScriptEscaped:
      case State::kScriptDoubleEscaped:
        i = Scan::either(p, i, n, '-', '<');
        if (i < n) step(static_cast<unsigned char>(p[i++]));
        break;
      case State::kPlaintext:
        i = n;
        break;
      default:
        if (step(static_cast<unsigned char>(p[i]))) ++i;
        break;
    }
    if (state_ <= State::kSelfClosing) goto dispatch;
  }
}

bool HtmlCleaner::endTagNameStep(unsigned char b, std::string_view name, State text) {
  if (matched_ < name.size()) {
    if (lower(b) == static_cast<unsigned char>(name[matched_])) {
      ++matched_;
      return true;
    }
  } else if (isSpace(b) || b == '/' || b == '>') {
    endTag_ = true;
    element_ = kNone;
    if (b == '>') {
      finishTag();
    } else {
      state_ = b == '/' ? State::kSelfClosing : State::kBeforeAttrName;
    }
    return true;
  }
  // Any other letter would make another name, which is text here as well.
  state_ = text;
  return false;
}

bool HtmlCleaner::doubleEscapeStep(unsigned char b, State ifScript, State otherwise) {
  constexpr std::string_view kScriptName = "script";
  if (isSpace(b) || b == '/' || b == '>') {
    state_ = matched_ == kScriptName.size() ? ifScript : otherwise;
    return true;
  }
  if (matched_ < kScriptName.size() &&
      lower(b) == static_cast<unsigned char>(kScriptName[matched_])) {
    ++matched_;
    return true;
  }
  state_ = otherwise;
  return false;
}

bool HtmlCleaner::step(unsigned char b) {
  switch (state_) {
    case State::kTagOpen:
      if (b == '!') {
        state_ = State::kMarkupDeclaration;
        matched_ = 0;
        return true;
      }
      if (b == '/') {
        state_ = State::kEndTagOpen;
        return true;
      }
      if (b == '?') {
        state_ = State::kBogusComment;
        return true;
      }
      if (isLetter(b)) {
        startTag(false);
        return false;
      }
      state_ = State::kData;  // the '<' was text
      return false;
    case State::kEndTagOpen:
      if (isLetter(b)) {
        startTag(true);
        return false;
      }
      if (b == '>') {
        state_ = State::kData;
        return true;
      }
      state_ = State::kBogusComment;
      return false;
    default:
      // Text and the inside of a tag are taken by run() itself.
      return true;

    case State::kMarkupDeclaration:
      if (matched_ == 0 && (b == '-' || b == '[')) {
        cdataPrefix_ = b == '[';
        matched_ = 1;
        return true;
      }
      if (matched_ != 0 && !cdataPrefix_ && b == '-') {
        state_ = State::kCommentStart;
        return true;
      }
      if (matched_ != 0 && cdataPrefix_ && b == "[CDATA["[matched_]) {
        if (++matched_ == 7) state_ = State::kCdata;
        return true;
      }
      state_ = State::kBogusComment;  // a DOCTYPE too
      return false;
    case State::kBogusComment:
      if (b == '>') state_ = State::kData;
      return true;
    case State::kCommentStart:
      if (b == '-') {
        state_ = State::kCommentStartDash;
      } else {
        state_ = b == '>' ? State::kData : State::kComment;
      }
      return true;
    case State::kCommentStartDash:
    case State::kCommentEndDash:
      if (b == '-') {
        state_ = State::kCommentEnd;
      } else {
        state_ = b == '>' && state_ == State::kCommentStartDash ? State::kData : State::kComment;
      }
      return true;
    case State::kComment:
      if (b == '-') state_ = State::kCommentEndDash;
      return true;
    case State::kCommentEnd:
      if (b == '>') {
        state_ = State::kData;
      } else if (b == '!') {
        state_ = State::kCommentEndBang;
      } else if (b != '-') {
        state_ = State::kComment;
      }
      return true;
    case State::kCommentEndBang:
      if (b == '-') {
        state_ = State::kCommentEndDash;
      } else {
        state_ = b == '>' ? State::kData : State::kComment;
      }
      return true;
    case State::kCdata:
      if (b == ']') state_ = State::kCdataBracket;
      return true;
    case State::kCdataBracket:
      state_ = b == ']' ? State::kCdataEnd : State::kCdata;
      return true;
    case State::kCdataEnd:
      if (b == '>') {
        state_ = State::kData;
      } else if (b != ']') {
        state_ = State::kCdata;
      }
      return true;

    case State::kRawText:
      if (b == '<') state_ = State::kRawLessThan;
      return true;
    case State::kRawLessThan:
      if (b == '/') {
        state_ = State::kRawEndTagName;
        matched_ = 0;
        return true;
      }
      state_ = State::kRawText;
      return false;
    case State::kRawEndTagName:
      return endTagNameStep(b, kNames[rawElement_], State::kRawText);

    case State::kScript:
      if (b == '<') state_ = State::kScriptLessThan;
      return true;
    case State::kScriptLessThan:
      if (b == '/') {
        state_ = State::kScriptEndTagName;
        matched_ = 0;
        return true;
      }
      if (b == '!') {
        state_ = State::kScriptEscapeStart;
        return true;
      }
      state_ = State::kScript;
      return false;
    case State::kScriptEndTagName:
      return endTagNameStep(b, kNames[kScriptElement], State::kScript);
    case State::kScriptEscapeStart:
    case State::kScriptEscapeStartDash:
      if (b == '-') {
        state_ = state_ == State::kScriptEscapeStart ? State::kScriptEscapeStartDash
                                                     : State::kScriptEscapedDashDash;
        return true;
      }
      state_ = State::kScript;
      return false;
    case State::kScriptEscaped:
      if (b == '-') {
        state_ = State::kScriptEscapedDash;
      } else if (b == '<') {
        state_ = State::kScriptEscapedLessThan;
      }
      return true;
    case State::kScriptEscapedDash:
    case State::kScriptEscapedDashDash:
      if (b == '-') {
        state_ = State::kScriptEscapedDashDash;
      } else if (b == '<') {
        state_ = State::kScriptEscapedLessThan;
      } else if (b == '>' && state_ == State::kScriptEscapedDashDash) {
        state_ = State::kScript;
      } else {
        state_ = State::kScriptEscaped;
      }
      return true;
    case State::kScriptEscapedLessThan:
      matched_ = 0;
      if (b == '/') {
        state_ = State::kScriptEscapedEndTagName;
        return true;
      }
      state_ = isLetter(b) ? State::kScriptDoubleEscapeStart : State::kScriptEscaped;
      return false;
    case State::kScriptEscapedEndTagName:
      return endTagNameStep(b, kNames[kScriptElement], State::kScriptEscaped);
    case State::kScriptDoubleEscapeStart:
      return doubleEscapeStep(b, State::kScriptDoubleEscaped, State::kScriptEscaped);
    case State::kScriptDoubleEscaped:
      if (b == '-') {
        state_ = State::kScriptDoubleEscapedDash;
      } else if (b == '<') {
        state_ = State::kScriptDoubleEscapedLessThan;
      }
      return true;
    case State::kScriptDoubleEscapedDash:
    case State::kScriptDoubleEscapedDashDash:
      if (b == '-') {
        state_ = State::kScriptDoubleEscapedDashDash;
      } else if (b == '<') {
        state_ = State::kScriptDoubleEscapedLessThan;
      } else if (b == '>' && state_ == State::kScriptDoubleEscapedDashDash) {
        state_ = State::kScript;
      } else {
        state_ = State::kScriptDoubleEscaped;
      }
      return true;
    case State::kScriptDoubleEscapedLessThan:
      if (b == '/') {
        state_ = State::kScriptDoubleEscapeEnd;
        matched_ = 0;
        return true;
      }
      state_ = State::kScriptDoubleEscaped;
      return false;
    case State::kScriptDoubleEscapeEnd:
      return doubleEscapeStep(b, State::kScriptEscaped, State::kScriptDoubleEscaped);

    case State::kPlaintext:
      return true;
  }
  return true;
}

}  // namespace quorvin
