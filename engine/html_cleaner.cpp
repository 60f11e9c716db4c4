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

// The scans that find the next byte that matters, each from p[i] up to p[n]
// (p[0, n) is readable); n when there is none.
struct HtmlCleaner::Scans {
  // The first '<', or the first of two spaces in a row.
  size_t (*text)(const char* p, size_t i, size_t n);
  size_t (*byte)(const char* p, size_t i, size_t n, char c);
  size_t (*either)(const char* p, size_t i, size_t n, char a, char b);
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

size_t textScalar(const char* p, size_t i, size_t n) {
  for (; i < n; ++i) {
    if (p[i] == '<') return i;
    if (p[i] == ' ' && i + 1 < n && p[i + 1] == ' ') return i;
  }
  return n;
}

size_t byteScalar(const char* p, size_t i, size_t n, char c) {
  for (; i < n; ++i) {
    if (p[i] == c) return i;
  }
  return n;
}

size_t eitherScalar(const char* p, size_t i, size_t n, char a, char b) {
  for (; i < n; ++i) {
    if (p[i] == a || p[i] == b) return i;
  }
  return n;
}

#if defined(__SSE2__)
inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline unsigned equal16(__m128i v, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
inline unsigned textHits16(__m128i v) {
  const unsigned spaces = equal16(v, ' ');
  return equal16(v, '<') | (spaces & (spaces >> 1));
}

// The scans below read blocks of 16 from i on; the last few bytes, when the
// part holds 16 or more, as the block that ends at n, the bytes before i
// masked off.
size_t textSse2(const char* p, size_t i, size_t n) {
  for (; i + 16 <= n; i += 16) {
    unsigned hits = textHits16(load16(p + i));
    // The block's last space pairs with a space after it.
    if (i + 16 < n && p[i + 16] == ' ' && p[i + 15] == ' ') hits |= 0x8000u;
    if (hits != 0) return i + static_cast<unsigned>(__builtin_ctz(hits));
  }
  if (i == n) return n;
  if (n < 16) return textScalar(p, i, n);
  const size_t at = n - 16;
  const unsigned hits = textHits16(load16(p + at)) & (0xFFFFu << (i - at));
  return hits != 0 ? at + static_cast<unsigned>(__builtin_ctz(hits)) : n;
}

size_t byteSse2(const char* p, size_t i, size_t n, char c) {
  const __m128i wanted = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(p + i), wanted)));
    if (hits != 0) return i + static_cast<unsigned>(__builtin_ctz(hits));
  }
  if (i == n) return n;
  if (n < 16) return byteScalar(p, i, n, c);
  const size_t at = n - 16;
  const unsigned hits =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(p + at), wanted))) &
      (0xFFFFu << (i - at));
  return hits != 0 ? at + static_cast<unsigned>(__builtin_ctz(hits)) : n;
}

size_t eitherSse2(const char* p, size_t i, size_t n, char a, char b) {
  for (; i + 16 <= n; i += 16) {
    const __m128i v = load16(p + i);
    unsigned hits = equal16(v, a) | equal16(v, b);
    if (hits != 0) return i + static_cast<unsigned>(__builtin_ctz(hits));
  }
  if (i == n) return n;
  if (n < 16) return eitherScalar(p, i, n, a, b);
  const size_t at = n - 16;
  const __m128i v = load16(p + at);
  const unsigned hits = (equal16(v, a) | equal16(v, b)) & (0xFFFFu << (i - at));
  return hits != 0 ? at + static_cast<unsigned>(__builtin_ctz(hits)) : n;
}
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

// Blocks of 32, then the SSE2 scans for the rest.
QUORVIN_AVX2 size_t textAvx2(const char* p, size_t i, size_t n) {
  for (; i + 32 <= n; i += 32) {
    const __m256i v = load32(p + i);
    const uint32_t spaces = equal32(v, ' ');
    uint32_t hits = equal32(v, '<') | (spaces & (spaces >> 1));
    if (i + 32 < n && p[i + 32] == ' ' && p[i + 31] == ' ') hits |= 0x80000000u;
    if (hits != 0) return i + static_cast<unsigned>(__builtin_ctz(hits));
  }
  return textSse2(p, i, n);
}

QUORVIN_AVX2 size_t byteAvx2(const char* p, size_t i, size_t n, char c) {
  for (; i + 32 <= n; i += 32) {
    const uint32_t hits = equal32(load32(p + i), c);
    if (hits != 0) return i + static_cast<unsigned>(__builtin_ctz(hits));
  }
  return byteSse2(p, i, n, c);
}

QUORVIN_AVX2 size_t eitherAvx2(const char* p, size_t i, size_t n, char a, char b) {
  for (; i + 32 <= n; i += 32) {
    const __m256i v = load32(p + i);
    const uint32_t hits = equal32(v, a) | equal32(v, b);
    if (hits != 0) return i + static_cast<unsigned>(__builtin_ctz(hits));
  }
  return eitherSse2(p, i, n, a, b);
}
#endif

}  // namespace

const HtmlCleaner::Scans* HtmlCleaner::selectScans() {
  static const Scans scalar{textScalar, byteScalar, eitherScalar};
#if defined(__SSE2__)
  static const Scans sse2{textSse2, byteSse2, eitherSse2};
#endif
#if defined(QUORVIN_HTML_AVX2)
  static const Scans avx2{textAvx2, byteAvx2, eitherAvx2};
#endif
  [[maybe_unused]] const CleanPath path = selectedCleanPath();
#if defined(QUORVIN_HTML_AVX2)
  if (path == CleanPath::kAvx2) return &avx2;
#endif
#if defined(__SSE2__)
  if (path != CleanPath::kScalar) return &sse2;
#endif
  return &scalar;
}

HtmlCleaner::HtmlCleaner() : scans_(selectScans()), state_(State::kData) {}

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
  // The bytes from here up to i go out as they are, at the next append.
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

  while (i < n) {
    switch (state_) {
      case State::kData:
        if (keeping()) {
          i = scans_->byte(p, i, n, '<');
          if (i < n) {
            state_ = State::kTagOpen;
            ++i;
          }
          break;
        }
        i = scans_->text(p, i, n);
        if (i == n) break;
        if (p[i] == '<') {
          state_ = State::kTagOpen;
          ++i;
          break;
        }
        // Two or more spaces: the run's last one goes out with what follows.
        out.append(p + from, i - from);
        i += 2;
        while (i < n && p[i] == ' ') ++i;
        from = i - 1;
        break;
      case State::kTagName:
        while (i < n && (classOf(p[i]) & kEndsName) == 0)
          addNameByte(static_cast<unsigned char>(p[i++]));
        if (i < n) step(static_cast<unsigned char>(p[i++]));
        break;
      case State::kAttrName:
        while (i < n && (classOf(p[i]) & kEndsAttrName) == 0) ++i;
        if (i < n) step(static_cast<unsigned char>(p[i++]));
        break;
      case State::kAttrValueUnquoted:
        while (i < n && (classOf(p[i]) & kEndsUnquoted) == 0) ++i;
        if (i < n) step(static_cast<unsigned char>(p[i++]));
        break;
      case State::kAttrValueDouble:
      case State::kAttrValueSingle:
        i = scans_->byte(p, i, n, state_ == State::kAttrValueDouble ? '"' : '\'');
        if (i < n) {
          state_ = State::kAfterAttrValueQuoted;
          ++i;
        }
        break;
      case State::kComment:
        i = scans_->byte(p, i, n, '-');
        if (i < n) {
          state_ = State::kCommentEndDash;
          ++i;
        }
        break;
      case State::kBogusComment:
        i = scans_->byte(p, i, n, '>');
        if (i < n) {
          state_ = State::kData;
          ++i;
        }
        break;
      case State::kCdata:
        i = scans_->byte(p, i, n, ']');
        if (i < n) {
          state_ = State::kCdataBracket;
          ++i;
        }
        break;
      case State::kRawText:
        i = scans_->byte(p, i, n, '<');
        if (i < n) {
          state_ = State::kRawLessThan;
          ++i;
        }
        break;
      case State::kScript:
        i = scans_->byte(p, i, n, '<');
        if (i < n) {
          state_ = State::kScriptLessThan;
          ++i;
        }
        break;
      case State::kScriptEscaped:
      case State::kScriptDoubleEscaped:
        i = scans_->either(p, i, n, '-', '<');
        if (i < n) step(static_cast<unsigned char>(p[i++]));
        break;
      case State::kPlaintext:
        i = n;
        break;
      default:
        if (step(static_cast<unsigned char>(p[i]))) ++i;
        break;
    }
  }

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

void HtmlCleaner::endLine(std::string&) {
  heldText_ = false;
  heldTag_ = 0;
  // The line end is white space to the tokenizer.
  while (!step('\n')) {
  }
}

void HtmlCleaner::startTag(bool end) {
  endTag_ = end;
  nameLength_ = 0;
  element_ = kNone;
  state_ = State::kTagName;
}

void HtmlCleaner::addNameByte(unsigned char b) {
  if (nameLength_ < kLongestName) {
    name_[nameLength_++] = static_cast<char>(lower(b));
  } else {
    nameLength_ = kLongestName + 1;  // names no element that matters here
  }
}

void HtmlCleaner::endTagName() {
  element_ = nameLength_ <= kLongestName ? elementNamed(name_, nameLength_) : uint8_t{kNone};
}

void HtmlCleaner::finishTag() {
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
    case State::kData:
      if (b == '<') state_ = State::kTagOpen;
      return true;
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
    case State::kTagName:
      if (isSpace(b)) {
        endTagName();
        state_ = State::kBeforeAttrName;
      } else if (b == '/') {
        endTagName();
        state_ = State::kSelfClosing;
      } else if (b == '>') {
        endTagName();
        finishTag();
      } else {
        addNameByte(b);
      }
      return true;
    case State::kBeforeAttrName:
      if (b == '/') {
        state_ = State::kSelfClosing;
      } else if (b == '>') {
        finishTag();
      } else if (!isSpace(b)) {
        state_ = State::kAttrName;  // b, '=' too, is the name's first byte
      }
      return true;
    case State::kAttrName:
      if (isSpace(b)) {
        state_ = State::kAfterAttrName;
      } else if (b == '/') {
        state_ = State::kSelfClosing;
      } else if (b == '=') {
        state_ = State::kBeforeAttrValue;
      } else if (b == '>') {
        finishTag();
      }
      return true;
    case State::kAfterAttrName:
      if (b == '/') {
        state_ = State::kSelfClosing;
      } else if (b == '=') {
        state_ = State::kBeforeAttrValue;
      } else if (b == '>') {
        finishTag();
      } else if (!isSpace(b)) {
        state_ = State::kAttrName;
      }
      return true;
    case State::kBeforeAttrValue:
      if (b == '"') {
        state_ = State::kAttrValueDouble;
      } else if (b == '\'') {
        state_ = State::kAttrValueSingle;
      } else if (b == '>') {
        finishTag();
      } else if (!isSpace(b)) {
        state_ = State::kAttrValueUnquoted;
      }
      return true;
    case State::kAttrValueDouble:
      if (b == '"') state_ = State::kAfterAttrValueQuoted;
      return true;
    case State::kAttrValueSingle:
      if (b == '\'') state_ = State::kAfterAttrValueQuoted;
      return true;
    case State::kAttrValueUnquoted:
      if (isSpace(b)) {
        state_ = State::kBeforeAttrName;
      } else if (b == '>') {
        finishTag();
      }
      return true;
    case State::kAfterAttrValueQuoted:
      if (b == '/') {
        state_ = State::kSelfClosing;
      } else if (b == '>') {
        finishTag();
      } else {
        state_ = State::kBeforeAttrName;
        return isSpace(b);
      }
      return true;
    case State::kSelfClosing:
      if (b == '>') {
        finishTag();
        return true;
      }
      state_ = State::kBeforeAttrName;
      return false;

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
