#include "engine/html_cleaner.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/line_cleaner.h"
#include "engine/simd_masks.h"
#include "engine/stream_cleaner.h"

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

// Writes the 64 bytes of block at o without the dropped ones, which lie
// within the first count; returns the end of the first count less those.
QUORVIN_AVX2 char* storeKeptAvx2(const char* block, uint64_t dropped, unsigned count, char* o) {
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
char* storeAddingLf(const char* block, uint64_t dropped, uint64_t lone, unsigned count, char* o) {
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
uint8_t elementAt(const char* block, size_t at, size_t size) {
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

// The first line end in p[i, n), or n: a CR, or with keepEnds an LF too.
// With two bytes that end lines, windows that double in size keep the
// search as long as the distance to the nearer one, whichever is rare.
size_t lineEndIn(const char* p, size_t i, size_t n, bool keepEnds) {
  if (!keepEnds) {
    const char* cr = static_cast<const char*>(std::memchr(p + i, '\r', n - i));
    return cr ? static_cast<size_t>(cr - p) : n;
  }
  for (size_t window = 256; i < n; window *= 2) {
    const size_t stop = std::min(n, i + window);
    const char* at = static_cast<const char*>(std::memchr(p + i, '\r', stop - i));
    const char* end = at ? at : p + stop;
    if (const char* lf = static_cast<const char*>(std::memchr(p + i, '\n', end - (p + i)))) {
      at = lf;
    }
    if (at) return static_cast<size_t>(at - p);
    i = stop;
  }
  return n;
}

// Writes the line end at p[e] (p[e, n) holding more than it) at o, as
// cleanLines says; returns the place after it in p.
size_t putLineEnd(const char* p, size_t e, size_t n, bool keepEnds, char*& o, int64_t& added) {
  *o++ = p[e];
  size_t next = e + 1;
  if (p[e] == '\r') {
    if (next < n && p[next] == '\n') {
      *o++ = '\n';
      ++next;
    } else if (!keepEnds) {
      *o++ = '\n';
      ++added;
    }
  }
  return next;
}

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

HtmlCleaner::HtmlCleaner()
    : run_(selectRun()),
#if defined(QUORVIN_HTML_AVX2)
      blocks_(run_ == &HtmlCleaner::run<Avx2Scan>),
#else
      blocks_(false),
#endif
      state_(State::kData) {
}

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

HtmlCleaner::Held HtmlCleaner::takeHeld(const char* p, size_t n) {
  Held h;
  if (heldText_) {
    while (h.i < n && p[h.i] == ' ') ++h.i;
    if (h.i == n) {
      h.done = true;
      return h;
    }
    heldText_ = false;
    // The run's one space: the part's last leading one, or the held one.
    if (h.i > 0) {
      h.from = h.i - 1;
    } else {
      h.spaces = 1;
    }
  } else if (heldTag_ != 0) {
    // More white space leaves every state that holds spaces as it is.
    while (h.i < n && p[h.i] == ' ') ++h.i;
    if (h.i == n) {
      heldTag_ += n;
      h.done = true;
      return h;
    }
    h.spaces = heldTag_;
    heldTag_ = 0;
  }
  return h;
}

char* HtmlCleaner::cleanRest(const char* p, size_t i, size_t n, size_t from, char* o) {
#if defined(QUORVIN_HTML_AVX2)
  // Text and simple tags, most parts in all: straight to the blocks.
  if (blocks_ && state_ == State::kData && i == from) {
    size_t limit = n;
    while (limit > i && p[limit - 1] == ' ') --limit;
    if (limit - i >= kBlockRun) {
      int64_t none = 0;
      const size_t stop = runBlocksAvx2<kPartOfLine>(p, i, limit, o, none);
      if (stop == limit && state_ == State::kData) {
        if (limit < n) {
          if (droppable()) {
            heldText_ = true;
          } else {
            o = put(o, p + limit, n - limit);
          }
        }
        return o;
      }
      i = from = stop;
    }
  }
#endif
  (this->*run_)(p, i, n, from, o);
  size_t end = n;
  if (droppable()) {
    while (end > from && p[end - 1] == ' ') --end;
  }
  if (end > from) o = put(o, p + from, end - from);
  if (end < n) {
    if (state_ == State::kData) {
      heldText_ = true;
    } else {
      heldTag_ = n - end;
    }
  }
  return o;
}

void HtmlCleaner::clean(std::string_view part, std::string& out) {
  const Held h = takeHeld(part.data(), part.size());
  if (h.done) return;
  out.append(h.spaces, ' ');
  const size_t at = out.size();
  out.resize(at + part.size() - h.from + kRoomSlack);
  char* end = cleanRest(part.data(), h.i, part.size(), h.from, out.data() + at);
  out.resize(static_cast<size_t>(end - out.data()));
}

void HtmlCleaner::clean(std::string_view part, CleanOutput& out) {
  // Pieces that fit the output's room, each a part of the line itself.
  constexpr size_t kPiece = CleanOutput::kMaxRoom - kRoomSlack;
  for (;;) {
    const std::string_view piece = part.substr(0, kPiece);
    const Held h = takeHeld(piece.data(), piece.size());
    if (!h.done) {
      out.appendSpaces(h.spaces);
      char* at = out.room(piece.size() - h.from + kRoomSlack);
      out.commit(static_cast<size_t>(cleanRest(piece.data(), h.i, piece.size(), h.from, at) - at));
    }
    if (part.size() <= kPiece) return;
    part.remove_prefix(kPiece);
  }
}

void HtmlCleaner::endLine() {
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
  char* none = nullptr;
  run<ScalarScan, false>(&kLineEnd, 0, 1, from, none);
}

void HtmlCleaner::endLine(std::string&) {
  endLine();
}

void HtmlCleaner::endLine(CleanOutput&) {
  endLine();
}

char* HtmlCleaner::cleanLinesAt(const char* p, size_t n, bool keepEnds, char* o, int64_t& added) {
  size_t i = 0;
  while (i < n) {
#if defined(QUORVIN_HTML_AVX2)
    if (blocks_ && state_ == State::kData) {
      i = keepEnds ? runBlocksAvx2<kKeptLines>(p, i, n, o, added)
                   : runBlocksAvx2<kSystemLines>(p, i, n, o, added);
      if (i == n) break;
    }
#endif
    // The rest of the line goes through the tokenizer, then its line end.
    const size_t e = lineEndIn(p, i, n, keepEnds);
    o = cleanRest(p, i, e, i, o);
    endLine();
    if (e == n) break;
    i = putLineEnd(p, e, n, keepEnds, o, added);
  }
  return o;
}

int64_t HtmlCleaner::cleanLines(std::string_view lines, LineEnds ends, std::string& out) {
  const size_t at = out.size();
  out.resize(at + 2 * lines.size() + kRoomSlack);
  int64_t added = 0;
  char* end =
      cleanLinesAt(lines.data(), lines.size(), ends == LineEnds::kKeep, out.data() + at, added);
  out.resize(static_cast<size_t>(end - out.data()));
  return added;
}

int64_t HtmlCleaner::cleanLines(std::string_view lines, LineEnds ends, CleanOutput& out) {
  // Windows of whole lines whose output fits the room; a line longer than
  // a window goes in parts.
  constexpr size_t kWindow = (CleanOutput::kMaxRoom - kRoomSlack) / 2;
  const bool keepEnds = ends == LineEnds::kKeep;
  const char* p = lines.data();
  const size_t n = lines.size();
  int64_t added = 0;
  size_t i = 0;
  while (i < n) {
    size_t to = n;
    if (n - i > kWindow) {
      to = i;
      for (size_t k = i + kWindow; k > i; --k) {
        if (p[k - 1] == '\r' || (keepEnds && p[k - 1] == '\n')) {
          to = k;
          break;
        }
      }
      if (to == i) {
        const size_t e = lineEndIn(p, i, n, keepEnds);
        clean(lines.substr(i, e - i), out);
        endLine();
        if (e == n) return added;
        char* at = out.room(2);
        char* o = at;
        i = putLineEnd(p, e, n, keepEnds, o, added);
        out.commit(static_cast<size_t>(o - at));
        continue;
      }
      if (p[to - 1] == '\r' && to < n && p[to] == '\n') ++to;  // the LF of its CR LF
    }
    char* at = out.room(2 * (to - i) + kRoomSlack);
    out.commit(static_cast<size_t>(cleanLinesAt(p + i, to - i, keepEnds, at, added) - at));
    i = to;
  }
  return added;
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

void HtmlCleaner::replayTag(const char* p, size_t from, size_t to) {
  state_ = State::kData;
  size_t unused = from;
  char* none = nullptr;
#if defined(__SSE2__)
  run<Sse2Scan, false>(p, from, to, unused, none);
#else
  run<ScalarScan, false>(p, from, to, unused, none);
#endif
}

#if defined(QUORVIN_HTML_AVX2)
namespace {

// Byte classes looked up by the two halves of a byte: a byte is in each
// class whose bit both its low half's and its high half's entries hold.
struct NibbleTable {
  uint8_t low[16];
  uint8_t high[16];
};

// The nibbles from one to another, as a set.
constexpr uint16_t nibbleRange(unsigned from, unsigned to) {
  return static_cast<uint16_t>(((1u << (to + 1)) - 1) & ~((1u << from) - 1));
}
constexpr uint16_t nibble(unsigned n) {
  return static_cast<uint16_t>(1u << n);
}

// Puts the bytes whose low half is in lows and whose high half is in highs
// into the class bit; classes that share a bit hold every mix of their halves.
constexpr void addClass(NibbleTable& t, uint8_t bit, uint16_t lows, uint16_t highs) {
  for (unsigned k = 0; k < 16; ++k) {
    if ((lows >> k) & 1u) t.low[k] |= bit;
    if ((highs >> k) & 1u) t.high[k] |= bit;
  }
}

constexpr bool inClasses(const NibbleTable& t, uint8_t bits, unsigned b) {
  return (t.low[b & 15] & t.high[b >> 4] & bits) != 0;
}

// The bytes of attribute names as pages write them: letters, digits, '-',
// '.', ':' and '_'.
constexpr NibbleTable kNameBytes = [] {
  NibbleTable t{};
  addClass(t, 1, nibbleRange(1, 15), nibble(4) | nibble(6));  // A-O, a-o
  addClass(t, 2, nibbleRange(0, 10), nibble(5) | nibble(7));  // P-Z, p-z
  addClass(t, 4, nibbleRange(0, 10), nibble(3));              // 0-9, ':'
  addClass(t, 8, nibble(13) | nibble(14), nibble(2));         // '-', '.'
  addClass(t, 16, nibble(15), nibble(5));                     // '_'
  return t;
}();

// After '<': letters (bits 0 and 1), '/' (bit 2), and the first letters of
// the names that matter in groups (bits 3 to 7: p; l; s, t, x; i; n).
constexpr uint8_t kLetters = 3, kSlash = 4, kFirstLetters = 0xF8, kPreOrListing = 8 | 16;
constexpr NibbleTable kAfterLt = [] {
  NibbleTable t{};
  addClass(t, 1, nibbleRange(1, 15), nibble(4) | nibble(6));
  addClass(t, 2, nibbleRange(0, 10), nibble(5) | nibble(7));
  addClass(t, kSlash, nibble(15), nibble(2));
  const uint16_t lower = nibble(4) | nibble(6), upper = nibble(5) | nibble(7);  // a-o, p-z
  addClass(t, 8, nibble(0), upper);                                             // p
  addClass(t, 16, nibble(12), lower);                                           // l
  addClass(t, 32, nibble(3) | nibble(4) | nibble(8), upper);                    // s, t, x
  addClass(t, 64, nibble(9), lower);                                            // i
  addClass(t, 128, nibble(14), lower);                                          // n
  return t;
}();
// Two bytes after '<': letters (bits 0 and 1), and the second letters, by
// the groups of first letters that they follow (bits 3 to 7): r and l after
// p, i after l, e, i, t, c and m after s, t and x, f after i, o after n.
// (Mixed classes make a few more pairs, which the names rule out.)
constexpr NibbleTable kSecondLetters = [] {
  NibbleTable t{};
  addClass(t, 1, nibbleRange(1, 15), nibble(4) | nibble(6));
  addClass(t, 2, nibbleRange(0, 10), nibble(5) | nibble(7));
  const uint16_t lower = nibble(4) | nibble(6), upper = nibble(5) | nibble(7);
  addClass(t, 8, nibble(2), upper);                                        // r
  addClass(t, 8, nibble(12), lower);                                       // l
  addClass(t, 16, nibble(9), lower);                                       // i
  addClass(t, 32, nibble(5) | nibble(9) | nibble(3) | nibble(13), lower);  // e, i, c, m
  addClass(t, 32, nibble(4), upper);                                       // t
  addClass(t, 64, nibble(6), lower);                                       // f
  addClass(t, 128, nibble(15), lower);                                     // o
  return t;
}();

constexpr bool isNameByte(unsigned b) {
  return isLetter(static_cast<unsigned char>(b)) || (b >= '0' && b <= ':') || b == '-' ||
         b == '.' || b == '_';
}

// The classes that decide what is kept hold exactly their bytes; the pair
// of first letters may hold more, but holds every name that matters.
constexpr bool tablesHold() {
  for (unsigned b = 0; b < 256; ++b) {
    if (inClasses(kNameBytes, 0xFF, b) != isNameByte(b)) return false;
    if (inClasses(kAfterLt, kLetters, b) != isLetter(static_cast<unsigned char>(b))) return false;
    if (inClasses(kAfterLt, kSlash, b) != (b == '/')) return false;
    if (inClasses(kSecondLetters, kLetters, b) != isLetter(static_cast<unsigned char>(b))) {
      return false;
    }
  }
  for (std::string_view name : kNames) {
    if (name.empty()) continue;
    for (unsigned upper : {0u, 0x20u}) {
      const unsigned first = static_cast<unsigned char>(name[0]) & ~upper;
      const unsigned second = static_cast<unsigned char>(name[1]) & ~upper;
      if ((kAfterLt.low[first & 15] & kAfterLt.high[first >> 4] & kSecondLetters.low[second & 15] &
           kSecondLetters.high[second >> 4] & kFirstLetters) == 0) {
        return false;
      }
    }
  }
  return true;
}
static_assert(tablesHold());

// Bit k of each mask stands for byte k of a block of 64.
struct Classes {
  uint64_t lt, gt, dq, eq, space;
  uint64_t names;  // attribute names' bytes
  uint64_t check;  // '<' that opens no tag, or may open an element that matters
  uint64_t sq;     // single quotes, when the block has any
  uint64_t ends;   // line ends, when the block pass takes them
  uint64_t lone;   // LineEnds::kSystem: CRs that no LF follows, when there are any
};

// The masks of one half of a block.
struct Half {
  uint32_t lt, gt, dq, eq, space, names, check, sq, ends, lone;
};

QUORVIN_AVX2_INLINE uint32_t mask32(__m256i bytes) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

QUORVIN_AVX2_INLINE __m256i lookUp(const NibbleTable& t, __m256i v) {
  const __m256i nibbles = _mm256_set1_epi8(0x0F);
  const __m256i low =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.low)));
  const __m256i high =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.high)));
  return _mm256_and_si256(
      _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibbles)),
      _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibbles)));
}

QUORVIN_AVX2_INLINE __m256i bytesWith(__m256i v, uint8_t bits) {
  return _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(bits))),
                           _mm256_setzero_si256());  // those without
}

// p[0, 35) is the half, its bytes and the three after them.
template <bool kEnds, bool kKeepEnds, bool kKeep>
QUORVIN_AVX2_INLINE Half classifyHalf(const char* p) {
  const __m256i v = load32(p);
  const __m256i v1 = load32(p + 1);
  const __m256i v2 = load32(p + 2);
  Half h;
  const __m256i lt = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('<'));
  h.lt = mask32(lt);
  h.gt = equal32(v, '>');
  h.dq = equal32(v, '"');
  h.eq = equal32(v, '=');
  h.space = equal32(v, ' ');
  h.names = ~mask32(bytesWith(lookUp(kNameBytes, v), 0xFF));
  const __m256i after1 = lookUp(kAfterLt, v1);
  const __m256i after2 = lookUp(kSecondLetters, v2);
  const __m256i noLetter1 = bytesWith(after1, kLetters);
  const __m256i slash1 = _mm256_cmpeq_epi8(v1, _mm256_set1_epi8('/'));
  const __m256i endTag = _mm256_andnot_si256(bytesWith(after2, kLetters), slash1);
  const __m256i noTag = _mm256_andnot_si256(endTag, noLetter1);
  const __m256i plain = bytesWith(_mm256_and_si256(after1, after2), kFirstLetters);
  __m256i check = _mm256_andnot_si256(_mm256_andnot_si256(noTag, plain), lt);
  if constexpr (kKeep) {
    // In pre or listing, the end tags that may close them.
    const __m256i second = lookUp(kSecondLetters, load32(p + 3));
    const __m256i others = bytesWith(_mm256_and_si256(lookUp(kAfterLt, v2), second), kPreOrListing);
    check = _mm256_or_si256(check, _mm256_and_si256(lt, _mm256_andnot_si256(others, endTag)));
  }
  h.check = mask32(check);
  const __m256i sq = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\''));
  h.sq = _mm256_testz_si256(sq, sq) ? 0 : mask32(sq);
  h.ends = h.lone = 0;
  if constexpr (kEnds) {
    const __m256i cr = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'));
    if constexpr (kKeepEnds) {
      h.ends = mask32(_mm256_or_si256(cr, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
    } else {
      h.ends = mask32(cr);
      const __m256i lone = _mm256_andnot_si256(_mm256_cmpeq_epi8(v1, _mm256_set1_epi8('\n')), cr);
      if (!_mm256_testz_si256(lone, lone)) h.lone = mask32(lone);
    }
  }
  return h;
}

// p[0, 67) is the block, its bytes and the three after them.
template <bool kEnds, bool kKeepEnds, bool kKeep>
QUORVIN_AVX2_INLINE Classes classify(const char* p) {
  const Half a = classifyHalf<kEnds, kKeepEnds, kKeep>(p);
  const Half b = classifyHalf<kEnds, kKeepEnds, kKeep>(p + 32);
  auto join = [](uint32_t x, uint32_t y) { return uint64_t{x} | uint64_t{y} << 32; };
  return {join(a.lt, b.lt),       join(a.gt, b.gt),       join(a.dq, b.dq),       join(a.eq, b.eq),
          join(a.space, b.space), join(a.names, b.names), join(a.check, b.check), join(a.sq, b.sq),
          join(a.ends, b.ends),   join(a.lone, b.lone)};
}

QUORVIN_AVX2_INLINE void copy64(char* to, const char* from) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), load32(from));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), load32(from + 32));
}

inline uint64_t lowest(uint64_t bits) {
  return bits & (0 - bits);
}
inline uint64_t below(unsigned k) {
  return k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1;
}

// The spaces of every run that ends at a bit of ends, down to the run's
// first space (the bits of spaces); runs that end at a line end are few.
inline uint64_t runsEndingAt(uint64_t ends, uint64_t spaces) {
  uint64_t runs = 0;
  for (; ends != 0; ends &= ends - 1) {
    const unsigned e = static_cast<unsigned>(__builtin_ctzll(ends));
    const uint64_t others = ~spaces & below(e);
    const uint64_t from = others ? ~uint64_t{0} << (64 - __builtin_clzll(others)) : ~uint64_t{0};
    runs |= below(e + 1) & from;
  }
  return runs;
}

// The bits of here from k on, then those of next.
inline uint64_t ahead(uint64_t here, uint64_t next, unsigned k) {
  return here >> k | next << (64 - k);
}

// The '<' of look, in the block, that open no tag, or open one of an
// element that matters (with kKeep, also the end tags of pre and listing);
// rest bytes can be read. Apart from the block pass, which calls it for few
// blocks.
template <bool kKeep>
__attribute__((noinline)) uint64_t startsThatMatter(const char* block, uint64_t look, size_t rest) {
  uint64_t matter = 0;
  for (; look != 0; look &= look - 1) {
    const unsigned at = static_cast<unsigned>(__builtin_ctzll(look));
    const auto b1 = static_cast<unsigned char>(block[at + 1]);
    const auto b2 = static_cast<unsigned char>(block[at + 2]);
    bool matters;
    if (isLetter(b1)) {
      matters = mayName(block + at + 1) && elementAt(block, at + 1, rest) != kNone;
    } else if (b1 == '/' && isLetter(b2)) {
      if constexpr (kKeep) {
        const uint8_t element =
            mayName(block + at + 2) ? elementAt(block, at + 2, rest) : uint8_t{kNone};
        matters = element == kPre || element == kListing;
      } else {
        matters = false;
      }
    } else {
      matters = true;
    }
    if (matters) matter |= uint64_t{1} << at;
  }
  return matter;
}

// The blocks model the tokenizer for text and for the tags most pages are
// made of: a name, then attributes, each a name after a space, bare or with
// a value quoted right after '='. In them a tag runs from its '<' to the
// first '>' outside its values, and a value from its quote to the next like
// it, so that the masks of '<', '>', '=' and the quotes give every tag and
// value, and the spaces of the text those to drop. A block holding anything
// else stops the run at the '<' of that tag, for the tokenizer to take from
// there: a '<' that opens no tag, or a comment or declaration; a quote or
// '=' elsewhere in a tag; a '>' inside a value; the start tag of an element
// that matters here (and in pre or listing, their end tags). The last block,
// of 64 bytes or fewer, is read from a padded copy when short.
//
// With lines, a line end is white space to the tokenizer, as it is to a
// browser, and the spaces before it go in text and, outside values, in tags.
//
// Returns where the run stopped: at a '<' in the data state, or at the end
// or at a block's start inside a tag that began at tagStart (and then
// inTag).
struct BlockStop {
  size_t at;
  bool inTag;
  size_t tagStart;
};

// Copies from[0, n) (n < 68) to the front of to[0, 96), the rest letters:
// loads that overlap instead of a loop, none reading past from + n.
QUORVIN_AVX2_INLINE void padBlock(char* to, const char* from, size_t n) {
  const __m256i letters = _mm256_set1_epi8('x');
  _mm256_store_si256(reinterpret_cast<__m256i*>(to), letters);
  _mm256_store_si256(reinterpret_cast<__m256i*>(to + 32), letters);
  _mm256_store_si256(reinterpret_cast<__m256i*>(to + 64), letters);
  if (n >= 64) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(to), load32(from));
    _mm256_store_si256(reinterpret_cast<__m256i*>(to + 32), load32(from + 32));
    for (size_t k = 64; k < n; ++k) to[k] = from[k];
  } else if (n >= 32) {
    const __m256i head = load32(from);
    const __m256i tail = load32(from + n - 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), head);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + n - 32), tail);
  } else if (n >= 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), tail);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else {
    for (size_t k = 0; k < n; ++k) to[k] = from[k];
  }
}

template <bool kEnds, bool kKeepEnds, bool kKeep>
QUORVIN_AVX2 BlockStop blocksAvx2(const char* p, size_t i, size_t limit, char*& out,
                                  int64_t& added) {
  char* o = out;
  // A block and the four bytes after it, then letters past limit (which
  // leave open what they would decide).
  constexpr size_t kRead = 68;
  alignas(32) char padded[96];
  // What a block leaves to the next, as of its last byte.
  uint64_t inTag = 0;        // inside a tag, or one of its values
  char valueQuote = 0;       // the quote of a value that goes on
  uint64_t eqBefore = 0;     // an '=' of a tag
  uint64_t nameBefore = 0;   // a byte of a name
  uint64_t spaceBefore = 0;  // a space
  uint64_t runGoesOn = 0;    // a name that followed a space goes on
  uint64_t textSpaceBefore = 0;
  size_t tagStart = i;  // the '<' of the tag that goes on
  for (;;) {
    const size_t rest = limit - i;
    const bool last = rest <= 64;
    const char* block = p + i;
    if (rest < kRead) {
      padBlock(padded, block, rest);
      block = padded;
    }
    const Classes c = classify<kEnds, kKeepEnds, kKeep>(block);
    const unsigned char next = static_cast<unsigned char>(block[64]);

    const uint64_t tag = latestIsSet(c.lt, c.gt << 1, inTag);
    const uint64_t open = tag & ~c.gt;  // inside a tag after the byte
    const uint64_t starts = c.lt & ~((open << 1) | inTag);
    const uint64_t afterEq = ((c.eq & tag) << 1) | eqBefore;
    uint64_t values, closers, quotes, dqValues, bad;
    if (valueQuote != '\'' && (c.sq & tag) == 0) {
      // Double quotes only, as nearly every page has them.
      const uint64_t od = c.dq & afterEq;
      values = latestIsSet(od, (c.dq & ~od) << 1, valueQuote != 0);
      closers = c.dq & ~od & values;
      quotes = c.dq;
      dqValues = values;
      // An '=' inside a value right before a quote, which would open none.
      bad = c.eq & values & ahead(c.dq, next == '"', 1);
    } else {
      // A value that goes on from the last block ends at its first quote.
      const uint64_t same = valueQuote == '"' ? c.dq : c.sq;
      const uint64_t carried = valueQuote == 0 ? 0
                               : same == 0     ? ~uint64_t{0}
                                               : (lowest(same) << 1) - 1;
      const uint64_t od = c.dq & afterEq & ~carried;
      const uint64_t os = c.sq & afterEq & ~carried;
      const uint64_t vd = latestIsSet(od, (c.dq & ~od) << 1, 0);
      const uint64_t vs = latestIsSet(os, (c.sq & ~os) << 1, 0);
      values = carried | vd | vs;
      closers = (c.dq & ~od & vd) | (c.sq & ~os & vs) | (carried & same);
      quotes = c.dq | c.sq;
      dqValues = vd | (valueQuote == '"' ? carried : 0);
      bad = c.eq & values & ahead(quotes, next == '"' || next == '\'', 1);
    }
    const uint64_t inside = tag & ~values;
    const uint64_t eqIn = c.eq & inside;
    bad |= c.gt & values;    // a '>' inside a value
    bad |= quotes & inside;  // a quote that opens no value
    bad |= eqIn & ~ahead(c.dq | c.sq, next == '"' || next == '\'', 1);  // and no quote after '='
    // Each '=' right after a name that follows a space: adding the first
    // byte of such a name carries through it to the byte after.
    const uint64_t runs = c.names & ~((c.names << 1) | nameBefore) & ((c.space << 1) | spaceBefore);
    uint64_t sum;
    const bool over = __builtin_add_overflow(c.names, runs, &sum);
    const bool overAgain = __builtin_add_overflow(sum, runGoesOn, &sum);
    bad |= eqIn & ~(sum & ~c.names);

    // The '<' that may open no tag, or open one that matters.
    const unsigned decided = last ? static_cast<unsigned>(rest) : 64;
    const uint64_t look = c.check & starts & below(decided);
    if (look != 0) [[unlikely]]
      bad |= startsThatMatter<kKeep>(block, look, rest);

    bad &= below(decided);
    unsigned cut = decided;
    if (bad != 0) {
      const uint64_t upTo = starts & ((lowest(bad) << 1) - 1);
      cut = upTo == 0 ? 0 : 63 - static_cast<unsigned>(__builtin_clzll(upTo));
    }

    uint64_t dropped = 0;
    if constexpr (!kKeep) {
      const uint64_t text = c.space & ~tag & below(cut);
      dropped = text & ((text << 1) | textSpaceBefore);
      textSpaceBefore = text >> 63;
      if constexpr (kEnds) {
        const bool nextEnds = next == '\r' || (kKeepEnds && next == '\n');
        const uint64_t spaces = c.space & ~values;
        uint64_t trailing = spaces & ahead(c.ends, nextEnds, 1);
        if ((spaces >> 63) != 0 && next == ' ') {
          // A run that goes on into the next block ends before limit.
          const char* q = p + i + 65;
          while (*q == ' ') ++q;
          if (*q == '\r' || (kKeepEnds && *q == '\n')) trailing |= uint64_t{1} << 63;
        }
        if (trailing != 0) dropped |= runsEndingAt(trailing, c.space) & below(cut);
      }
    }
    const uint64_t lone = c.lone & below(cut);
    if (lone != 0) {
      o = storeAddingLf(block, dropped, lone, cut, o);
      added += __builtin_popcountll(lone);
    } else if (dropped == 0) {
      copy64(o, block);
      o += cut;
    } else {
      o = storeKeptAvx2(block, dropped, cut, o);
    }

    if (bad != 0) {
      out = o;
      if (cut != 0 || inTag == 0) return {i + cut, false, 0};  // at a '<'
      return {i, true, tagStart};  // in a tag that went on from an earlier block
    }
    inTag = open >> 63;
    if (starts != 0) tagStart = i + 63 - static_cast<unsigned>(__builtin_clzll(starts));
    if (last) {
      out = o;
      return {limit, inTag != 0, tagStart};
    }
    valueQuote = ((values & ~closers) >> 63) == 0 ? 0 : (dqValues >> 63) != 0 ? '"' : '\'';
    eqBefore = (c.eq & tag) >> 63;
    nameBefore = c.names >> 63;
    spaceBefore = c.space >> 63;
    runGoesOn = over || overAgain;
    i += 64;
  }
}
}  // namespace

template <HtmlCleaner::Lines kLines>
size_t HtmlCleaner::runBlocksAvx2(const char* p, size_t i, size_t limit, char*& o, int64_t& added) {
  constexpr bool kEnds = kLines != kPartOfLine;
  constexpr bool kKeepEnds = kLines == kKeptLines;
  const BlockStop stop = keeping() ? blocksAvx2<kEnds, kKeepEnds, true>(p, i, limit, o, added)
                                   : blocksAvx2<kEnds, kKeepEnds, false>(p, i, limit, o, added);
  if (stop.inTag) {
    replayTag(p, stop.tagStart, stop.at);
  } else {
    state_ = State::kData;
  }
  return stop.at;
}
#endif

template <class Scan, bool kWrite>
void HtmlCleaner::run(const char* p, size_t i, size_t n, size_t& from, char*& o) {
#if defined(QUORVIN_HTML_AVX2)
  // The blocks stop short of spaces that end the part, which may be held.
  [[maybe_unused]] size_t limit = n;
  if constexpr (Scan::kRuns) {
    while (limit > i && p[limit - 1] == ' ') --limit;
  }
  [[maybe_unused]] size_t blocksFrom = i;  // after blocks that made no headway, a while later
#endif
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
#if defined(QUORVIN_HTML_AVX2)
  if constexpr (Scan::kRuns) {
    if (i >= blocksFrom && i + kBlockRun <= limit) {
      o = put(o, p + from, i - from);
      int64_t none = 0;
      const size_t stop = runBlocksAvx2<kPartOfLine>(p, i, limit, o, none);
      if (stop == i) blocksFrom = i + 64;
      from = i = stop;
      if (state_ != State::kData) goto dispatch;
    }
  }
#endif
  if (keeping()) {
    i = Scan::byte(p, i, n, '<');
  } else {
    for (;;) {
      i = Scan::text(p, i, n);
      if (i == n || p[i] == '<') break;
      // Two or more spaces: the run's last one goes out with what follows.
      if constexpr (kWrite) o = put(o, p + from, i - from);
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
