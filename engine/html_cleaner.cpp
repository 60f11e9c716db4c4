#include "engine/html_cleaner.h"

#include <algorithm>
#include <cstring>

#include "engine/clean_output.h"
#include "engine/clean_path.h"
#include "engine/html_kernel.h"
#include "engine/line_ends.h"

namespace quorvin {

using namespace html;
using line_ends::firstLineEnd;
using line_ends::putLineEnd;

HtmlCleaner::Run HtmlCleaner::selectRun() {
  [[maybe_unused]] const CleanPath path = selectedCleanPath();
#if defined(QUORVIN_HTML_AVX2)
  if (path == CleanPath::kAvx2 || path == CleanPath::kAvx512) return &HtmlCleaner::run<Avx2Scan>;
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
    const size_t e = firstLineEnd(p, i, n, keepEnds);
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
        const size_t e = firstLineEnd(p, i, n, keepEnds);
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