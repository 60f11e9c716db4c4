#include "engine/stream_cleaner.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/block_cleaner.h"
#include "engine/html_cleaner.h"
#include "engine/io_error.h"
#include "engine/line_ends.h"

namespace quorvin {

using line_ends::findByte;

namespace {

constexpr char kEndMark = '\x1A';
constexpr size_t kWordContext = 5;  // bytes before a part that a word can start in
// Room past the data of the input buffer: the byte after the data, which
// the block pass may read, and the padding of a partly used last block.
constexpr size_t kInputSlack = 128;
// The most input that one block pass takes: its output, up to twice as
// long, fits the room of the output.
constexpr size_t kSlice = 128 * 1024;
static_assert(2 * kSlice + kBlockSlack <= CleanOutput::kMaxRoom);
// Reads land at a multiple of this in the input buffer: the system copies
// faster to an aligned place.
constexpr size_t kReadAlign = 4096;

std::string mebibytes(size_t n) {
  if (n % (1024 * 1024) == 0) return std::to_string(n / (1024 * 1024)) + " MiB";
  return std::to_string(n) + " bytes";
}

}  // namespace

namespace {

// Room for a read of readSize bytes and one more, at a place aligned for
// the system's copy.
char* readRoom(PartBuffers& buffers, size_t readSize) {
  const size_t size = readSize + 1 + kReadAlign;
  if (!buffers.input || buffers.inputSize < size) {
    buffers.input = std::make_unique_for_overwrite<char[]>(size);
    buffers.inputSize = size;
  }
  char* base = buffers.input.get();
  const auto at = reinterpret_cast<uintptr_t>(base);
  return base + (kReadAlign - at % kReadAlign) % kReadAlign;
}

}  // namespace

TextBlocks::TextBlocks(platform::File& in, std::string name, size_t readSize)
    : in_(in), name_(std::move(name)), readSize_(std::max<size_t>(readSize, 1)) {
  own_ = std::make_unique_for_overwrite<char[]>(readSize_ + 1);
  buffer_ = own_.get();
}

TextBlocks::TextBlocks(platform::File& in, std::string name, size_t readSize, PartBuffers& buffers)
    : in_(in), name_(std::move(name)), readSize_(std::max<size_t>(readSize, 1)) {
  buffer_ = readRoom(buffers, readSize_);
}

TextBlocks::~TextBlocks() = default;

std::string_view TextBlocks::next() {
  if (ended_) return {};
  size_t got = 0;
  if (int rc = in_.read(buffer_, readSize_, &got)) throw IoError(rc, name_);
  size_t text = got;
  if (const char* mark = findByte(buffer_, buffer_ + got, kEndMark)) {
    text = static_cast<size_t>(mark - buffer_);
    ended_ = true;
    account_.endMark = true;
    size_t more = 0;
    if (text + 1 == got) {
      if (int rc = in_.read(buffer_ + got, 1, &more)) throw IoError(rc, name_);
    }
    account_.bytesAfterEndMark = text + 1 < got || more > 0;
  }
  if (got == 0) ended_ = true;
  account_.textBytes += static_cast<int64_t>(text);
  return std::string_view(buffer_, text);
}

size_t afterLastLineEnd(std::string_view block, size_t from, LineEnds ends) {
  const bool keep = ends == LineEnds::kKeep;
  size_t after = line_ends::afterLastLineEndByte(block.data(), from, block.size(), keep);
  if (after == from) return from;
  if (block[after - 1] == '\r' && after < block.size() && block[after] == '\n') ++after;
  return after;
}

LineTooLong::LineTooLong(std::string name, size_t hold)
    : std::runtime_error("a line longer than " + mebibytes(hold) +
                         " in markup mode can only be cleaned from an input that can be read "
                         "twice"),
      name_(std::move(name)),
      hold_(hold) {}

struct StreamCleaner::Buffers {
  std::unique_ptr<char[]> input;
  size_t inputCap = 0;  // bytes of data it may hold, kInputSlack more are there
  std::unique_ptr<char[]> output;
  std::unique_ptr<char[]> ahead;  // for reading a long line ahead
  PartBuffers parts;              // for the HTML cleaner
};

StreamCleaner::StreamCleaner(CleanRules rules, StreamLimits limits)
    : rules_(rules), limits_(limits), buffers_(std::make_unique<Buffers>()) {
  limits_.lineHold = std::max<size_t>(limits_.lineHold, 64);
  limits_.readSize = std::max<size_t>(limits_.readSize, 1);
}

StreamCleaner::~StreamCleaner() = default;

// One call of clean: the input buffer holds buf[pos, len) unread by the
// cleaning, and buf[len] is always a byte that is no space and no LF.
class StreamCleaner::Run {
 public:
  Run(const CleanRules& rules, const StreamLimits& limits, Buffers& b, platform::File& in,
      const std::string& name, ByteSink& sink)
      : rules_(rules),
        markup_(rules.markup != Markup::kPlain),
        keep_(rules.lineEnds == LineEnds::kKeep),
        hold_(limits.lineHold),
        readSize_(limits.readSize),
        longLine_(std::min(hold_, std::max<size_t>(4 * readSize_, 1 << 20))),
        b_(b),
        in_(in),
        name_(name),
        output_(sink, b_.output) {
    if (b_.inputCap == 0) growInput(std::min(hold_, std::max<size_t>(2 * readSize_, 64 * 1024)));
    buf_ = alignUp(b_.input.get());
    buf_[0] = 0;
    seekable_ = in_.position(&inputAt_) == platform::err::kSuccess;
  }

  StreamResult go() {
    size_t unscanned = 0;  // buf[unscanned, len) is not yet searched for line ends
    for (;;) {
      if (!ended_) readMore();
      if (skipLf_ && pos_ < len_) {
        // The LF of a CR LF whose CR ended the last block: already written.
        if (buf_[pos_] == '\n') {
          ++pos_;
          --result_.bytesAdded;
        }
        skipLf_ = false;
      }
      size_t end = afterLastLineEnd(std::max(unscanned, pos_));
      cleanLines(pos_, end);
      pos_ = end;
      unscanned = len_;
      if (ended_) {
        cleanLastLine();
        break;
      }
      if (len_ - pos_ >= longLine_) {
        cleanLongLine();
        unscanned = pos_;
        if (ended_ && pos_ == len_) break;
        continue;
      }
      compact(pos_);
      unscanned = len_;
      flush();
    }
    flush();
    result_.bytesAdded += block_.addedLf;
    result_.bytesOut = output_.written();
    return result_;
  }

 private:
  // ------------------------------------------------------------- reading

  void growInput(size_t cap) {
    auto grown = std::make_unique_for_overwrite<char[]>(cap + kInputSlack + kReadAlign);
    char* base = alignUp(grown.get());
    if (b_.input) std::memcpy(base, buf_, len_ + 1);
    b_.input = std::move(grown);
    b_.inputCap = cap;
    buf_ = base;
  }

  static char* alignUp(char* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    return p + ((kReadAlign - at % kReadAlign) % kReadAlign);
  }

  size_t readInto(char* at, size_t n) {
    size_t got = 0;
    if (int rc = in_.read(at, n, &got)) throw IoError(rc, name_);
    inputAt_ += static_cast<int64_t>(got);
    return got;
  }

  // Appends the next read to the buffer; notes the end of the input or of
  // its text.
  void readMore() {
    if (len_ == b_.inputCap && b_.inputCap < hold_) growInput(std::min(hold_, 2 * b_.inputCap));
    const size_t room = std::min(readSize_, b_.inputCap - len_);
    if (room == 0) return;
    const size_t got = readInto(buf_ + len_, room);
    if (got == 0) {
      ended_ = true;
    } else if (const char* mark = findByte(buf_ + len_, buf_ + len_ + got, kEndMark)) {
      const size_t text = static_cast<size_t>(mark - (buf_ + len_));
      ended_ = true;
      result_.endMark = true;
      result_.bytesAfterEndMark = text + 1 < got || readInto(buf_ + len_ + text, 1) > 0;
      len_ += text;
      result_.textBytes += static_cast<int64_t>(text);
    } else {
      len_ += got;
      result_.textBytes += static_cast<int64_t>(got);
    }
    buf_[len_] = 0;
  }

  // Moves buf[from, len) so that it ends where reads land aligned, where
  // the buffer has room for that; returns where it now starts.
  size_t compact(size_t from) {
    const size_t n = len_ - from;
    size_t to = (kReadAlign - n % kReadAlign) % kReadAlign;
    if (to + n + kReadAlign > b_.inputCap) to = 0;
    if (to != from) std::memmove(buf_ + to, buf_ + from, n + 1);
    len_ = to + n;
    pos_ = pos_ >= from ? pos_ - from + to : to;
    return to;
  }

  bool endsLine(char c) const { return c == '\r' || (keep_ && c == '\n'); }

  // The first line end in buf[from, to), or to.
  size_t lineEnd(size_t from, size_t to) const {
    return line_ends::firstLineEnd(buf_, from, to, keep_);
  }

  // The place after the last line end in buf[from, len), or pos when none;
  // the LF of a CR LF goes with its CR.
  size_t afterLastLineEnd(size_t from) const {
    size_t at = lineStart(from, len_);
    if (at == from) return pos_;
    if (!keep_ && at < len_ && buf_[at] == '\n') ++at;
    return at;
  }

  // The place after the last line end in buf[from, to), or from.
  size_t lineStart(size_t from, size_t to) const {
    return line_ends::afterLastLineEndByte(buf_, from, to, keep_);
  }

  // ------------------------------------------------------------- writing

  void flush() { output_.flush(); }
  void put(const char* bytes, size_t n) { output_.append(bytes, n); }
  void putSpaces(size_t n) { output_.appendSpaces(n); }

  void putLineEnd() {
    put("\r\n", 2);
    result_.bytesAdded += 2;
  }

  // ------------------------------------------------------------- cleaning

  BlockRule rule() const { return markup_ && !inScript_ ? BlockRule::kCollapse : BlockRule::kTrim; }

  // A run of n spaces within a line that next, no space, follows.
  void spaceRun(size_t n, char next, BlockRule rule) {
    if (endsLine(next) || n == 0) return;
    if (rule == BlockRule::kCollapse && !block_.inTag) {
      if (!block_.afterSpace) putSpaces(1);
      block_.afterSpace = true;
      return;
    }
    putSpaces(n);
  }

  // The block pass over buf[from, to), which ends in no space, under rule.
  void cleanBlocks(size_t from, size_t to, BlockRule rule) {
    while (from < to) {
      size_t end = std::min(to, from + kSlice);
      if (end < to && buf_[end - 1] == ' ') {
        // A slice ends in no space: before this run, or after it when the
        // run fills the slice, which then goes by itself.
        size_t start = end - 1;
        while (start > from && buf_[start - 1] == ' ') --start;
        if (start == from) {
          while (buf_[end] == ' ') ++end;
          spaceRun(end - from, buf_[end], rule);
          from = end;
          continue;
        }
        end = start;
      }
      const size_t n = end - from;
      output_.commit(cleanBlock(buf_ + from, n, rules_.lineEnds, rule, block_,
                                output_.room(2 * n + kBlockSlack)));
      from = end;
    }
  }

  // Whole lines buf[from, to): to follows a line end. Each line with the
  // word flips the script state and is cleaned under the rule after the flip.
  void cleanLines(size_t from, size_t to) {
    while (from < to) {
      block_.afterSpace = false;
      if (!markup_) {
        cleanBlocks(from, to, BlockRule::kTrim);
        break;
      }
      const size_t word = from + findScript(buf_ + from, to - from);
      if (word == to) {
        cleanBlocks(from, to, rule());
        break;
      }
      const size_t start = lineStart(from, word);
      const size_t end = lineEnd(word, to) + 1;
      cleanBlocks(from, start, rule());
      inScript_ = !inScript_;
      block_.afterSpace = false;
      cleanBlocks(start, end, rule());
      from = end;
    }
    if (!keep_ && to == len_ && to > 0 && buf_[to - 1] == '\r' && !ended_) skipLf_ = true;
  }

  // The last line, buf[pos, len), at the end of the text, without a line end.
  void cleanLastLine() {
    if (pos_ == len_) return;
    if (markup_ && findScript(buf_ + pos_, len_ - pos_) < len_ - pos_) inScript_ = !inScript_;
    size_t end = len_;
    while (end > pos_ && buf_[end - 1] == ' ') --end;
    block_.afterSpace = false;
    cleanBlocks(pos_, end, rule());
    if (!keep_) putLineEnd();
    pos_ = len_;
  }

  // ------------------------------------------------------- a long line

  // A line of longLine_ bytes or more, from buf[pos]: cleaned a part at a
  // time to its end, where it leaves pos (or at the end of the text).
  //
  // In markup mode its rule is decided by the word: it flips the script
  // state when it holds the word. Until that is known, the bytes on which
  // both rules agree are written; from the first space that one rule keeps
  // and the other drops, the line is held, and if the hold fills first it
  // is read ahead to its end.
  enum class Phase { kDecided, kUndecided, kHeld };

  void cleanLongLine() {
    block_.afterSpace = false;
    phase_ = Phase::kDecided;
    pending_ = 0;
    if (markup_) {
      phase_ = Phase::kUndecided;
      guess_ = block_;
    }
    size_t context = pos_;  // where a word may start
    for (;;) {
      const size_t end = lineEnd(pos_, len_);
      if (phase_ == Phase::kUndecided) {
        if (findScript(buf_ + context, end - context) < end - context) {
          decide(true);
        } else {
          undecidedPart(end);
        }
      }
      if (phase_ == Phase::kHeld) {
        const size_t from = std::max(held_, context);
        if (findScript(buf_ + from, end - from) < end - from) {
          decide(true);
        } else if (end < len_ || ended_) {
          decide(false);
        } else if (len_ - held_ >= hold_) {
          decide(readAheadFindsWord());
        }
      }
      if (phase_ == Phase::kDecided) decidedPart(end);
      if (end < len_ || ended_) {
        if (phase_ == Phase::kUndecided) decide(false);
        pending_ = 0;  // trailing
        pos_ = end;
        if (end == len_ && !keep_) putLineEnd();
        return;
      }
      // Read on: what is held stays, and the few bytes a word may start in.
      const size_t kept =
          compact(phase_ == Phase::kHeld ? held_ : len_ - std::min(len_, kWordContext));
      if (phase_ == Phase::kHeld) held_ = kept;
      pos_ = len_;
      context = pos_ - std::min(pos_ - kept, kWordContext);
      flush();
      readMore();
    }
  }

  // Settles the rule of the long line: flip tells whether it holds the word.
  // Cleaning goes on where the line's output stands.
  void decide(bool flip) {
    if (flip) inScript_ = !inScript_;
    if (rule() == BlockRule::kCollapse) {
      block_.inTag = guess_.inTag;
      block_.afterSpace = guess_.afterSpace;
    }
    if (phase_ == Phase::kHeld) pos_ = held_;
    phase_ = Phase::kDecided;
  }

  // buf[pos, end), part of the line, under the decided rule; a run of spaces
  // at its end is held back as a count.
  void decidedPart(size_t end) {
    size_t at = pos_;
    while (at < end && buf_[at] == ' ') ++at;
    pending_ += at - pos_;
    pos_ = end;
    if (at == end) return;
    spaceRun(pending_, buf_[at], rule());
    size_t last = end;
    while (buf_[last - 1] == ' ') --last;
    pending_ = end - last;
    cleanBlocks(at, last, rule());
  }

  // buf[pos, end) while the rule is open: written as it stands, which both
  // rules give, up to a run of spaces that the collapsing would shorten
  // (guess_ follows the collapsing). From there the line is held.
  void undecidedPart(size_t end) {
    const char* p = buf_;
    size_t copied = pos_;  // p[copied, at) is still to be written
    for (size_t at = pos_; at < end; ++at) {
      const char c = p[at];
      if (c == ' ') {
        if (pending_ == 0) put(p + copied, at - copied);
        ++pending_;
        copied = at + 1;
        continue;
      }
      if (pending_ > 0) {
        const size_t kept = guess_.inTag ? pending_ : (guess_.afterSpace ? 0 : 1);
        if (kept != pending_) {
          phase_ = Phase::kHeld;
          held_ = at;
          pos_ = end;
          return;
        }
        putSpaces(pending_);
        if (!guess_.inTag) guess_.afterSpace = true;
        pending_ = 0;
        copied = at;
      }
      if (c == '<') {
        guess_.inTag = true;
      } else if (guess_.inTag) {
        if (c == '>') guess_.inTag = false;
      } else {
        guess_.afterSpace = false;
      }
    }
    put(p + copied, end - copied);
    pos_ = end;
  }

  // Reads the rest of the line ahead, then seeks back: whether the word is
  // in it. The word may start in the last bytes held.
  bool readAheadFindsWord() {
    if (!seekable_) {
      flush();
      throw LineTooLong(name_, hold_);
    }
    // The bytes a word may start in go just before where reads land.
    if (!b_.ahead) b_.ahead = std::make_unique_for_overwrite<char[]>(readSize_ + 2 * kReadAlign);
    char* const land = alignUp(b_.ahead.get()) + kReadAlign;
    const int64_t back = inputAt_;
    size_t have = std::min(len_, kWordContext);
    std::memcpy(land - have, buf_ + len_ - have, have);
    bool found = false;
    for (;;) {
      const size_t got = readInto(land, readSize_);
      if (got == 0) break;
      const char* stop = land + got;
      if (const char* mark = findByte(land, stop, kEndMark)) stop = mark;
      if (const char* cr = findByte(land, stop, '\r')) stop = cr;
      if (keep_) {
        if (const char* lf = findByte(land, stop, '\n')) stop = lf;
      }
      const size_t n = static_cast<size_t>(stop - (land - have));
      if (findScript(land - have, n) < n) {
        found = true;
        break;
      }
      if (stop < land + got) break;
      have = std::min(n, kWordContext);
      std::memmove(land - have, stop - have, have);
    }
    if (int rc = in_.seek(back)) throw IoError(rc, name_);
    inputAt_ = back;
    return found;
  }

  const CleanRules& rules_;
  const bool markup_;  // the classic markup mode
  const bool keep_;
  const size_t hold_;
  const size_t readSize_;
  const size_t longLine_;  // a line this long goes a part at a time
  Buffers& b_;
  platform::File& in_;
  const std::string& name_;
  CleanOutput output_;

  char* buf_ = nullptr;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_ = false;   // no more text: the input ended, or a 0x1A came
  bool skipLf_ = false;  // an LF next is the end of a CR LF already written
  bool seekable_ = false;
  int64_t inputAt_ = 0;  // the place in the input of its next byte

  bool inScript_ = false;
  BlockState block_;
  // A long line.
  Phase phase_ = Phase::kDecided;
  size_t pending_ = 0;  // spaces not yet written
  BlockState guess_;    // the collapsing's state while the rule is open
  size_t held_ = 0;     // where the held part starts
  StreamResult result_;
};

StreamResult StreamCleaner::clean(platform::File& in, const std::string& name, ByteSink& out) {
  if (rules_.markup == Markup::kHtml) {
    HtmlCleaner cleaner;
    return cleanByParts(in, name, out, rules_.lineEnds, cleaner, limits_.readSize,
                        &buffers_->parts);
  }
  Run run(rules_, limits_, *buffers_, in, name, out);
  return run.go();
}

}  // namespace quorvin
