// The block pass of the HTML cleaner: text and the tags that most pages are
// made of, 64 bytes at a time, from masks of the bytes that matter (AVX2).
#include "engine/html_kernel.h"

#if defined(QUORVIN_HTML_AVX2)
namespace quorvin {

using namespace html;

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

template size_t HtmlCleaner::runBlocksAvx2<HtmlCleaner::kPartOfLine>(const char*, size_t, size_t,
                                                                     char*&, int64_t&);
template size_t HtmlCleaner::runBlocksAvx2<HtmlCleaner::kSystemLines>(const char*, size_t, size_t,
                                                                      char*&, int64_t&);
template size_t HtmlCleaner::runBlocksAvx2<HtmlCleaner::kKeptLines>(const char*, size_t, size_t,
                                                                    char*&, int64_t&);

}  // namespace quorvin
#endif
