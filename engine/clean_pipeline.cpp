#include "engine/clean_pipeline.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/io_error.h"
#include "engine/line_ends.h"

namespace quorvin {

namespace {

namespace pf = platform;
using line_ends::findByte;

// The block read ahead to decide a text's line ends.
constexpr size_t kDecidingBlock = 256 * 1024;

// A CR in a text that was being cleaned by its own line ends.
struct CrShowed {};

// The input as the stream reads it: first what was read ahead, then the
// rest; progress after every read; and, while the line ends are taken on
// trust, a watch for the CR that would decide them otherwise.
class WatchedInput : public pf::File {
 public:
  WatchedInput(pf::File& in, const ReadProgress& progress) : in_(in), progress_(progress) {}

  // Reads up to n bytes ahead, from where in stands, into ahead; whether
  // that is all of the text.
  bool readAhead(std::string& ahead, size_t n, const std::string& name) {
    ahead.resize(n);
    size_t held = 0;
    while (held < n) {
      size_t got = 0;
      if (int rc = in_.read(ahead.data() + held, n - held, &got)) throw IoError(rc, name);
      if (got == 0) break;
      held += got;
    }
    ahead.resize(held);
    ahead_ = ahead;
    return held < n || ahead.find('\x1A') != std::string::npos;
  }

  // From now on, a CR in the text ends the read with CrShowed; sawLf tells
  // whether the text had an LF before.
  void watchForCr() { watching_ = true; }
  bool sawLf() const { return sawLf_; }

  int read(char* buf, size_t n, size_t* got) override {
    if (!ahead_.empty()) {
      *got = std::min(n, ahead_.size());
      std::memcpy(buf, ahead_.data(), *got);
      ahead_.remove_prefix(*got);
    } else if (int rc = in_.read(buf, n, got)) {
      return rc;
    }
    if (*got == 0) return pf::err::kSuccess;
    at_ += static_cast<int64_t>(*got);
    if (watching_) watch(buf, *got);
    if (progress_) progress_(at_);
    return pf::err::kSuccess;
  }
  int write(const char*, size_t) override { return pf::err::kAccessDenied; }
  int size(int64_t* out) override { return in_.size(out); }
  int close() override { return pf::err::kSuccess; }
  int position(int64_t* out) override {
    *out = at_;
    return pf::err::kSuccess;
  }
  int seek(int64_t offset) override {
    if (int rc = in_.seek(offset)) return rc;
    ahead_ = {};
    at_ = offset;
    return pf::err::kSuccess;
  }

 private:
  void watch(const char* bytes, size_t n) {
    const char* end = bytes + n;
    if (const char* mark = findByte(bytes, end, '\x1A')) {
      end = mark;
      watching_ = false;  // the text ends there
    }
    if (findByte(bytes, end, '\r')) throw CrShowed{};
    sawLf_ = sawLf_ || findByte(bytes, end, '\n');
  }

  pf::File& in_;
  const ReadProgress& progress_;
  std::string_view ahead_;
  int64_t at_ = 0;  // bytes given so far
  bool watching_ = false;
  bool sawLf_ = false;
};

// The cleaners of this thread, one for each rule, kept with their buffers
// for the next file.
StreamCleaner& cleanerFor(Markup markup, LineEnds ends) {
  thread_local std::unique_ptr<StreamCleaner> cleaners[3][2];
  std::unique_ptr<StreamCleaner>& cleaner =
      cleaners[static_cast<int>(markup)][ends == LineEnds::kKeep ? 1 : 0];
  if (!cleaner) cleaner = std::make_unique<StreamCleaner>(CleanRules{markup, ends});
  return *cleaner;
}

}  // namespace

CleanedText cleanText(platform::File& in, const std::string& name, ByteSink& out,
                      const CleanRules& rules, const ReadProgress& progress) {
  CleanedText done;
  done.lineEnds = rules.lineEnds;
  WatchedInput input(in, progress);
  thread_local std::string ahead;
  bool trusted = false;  // the line ends are the text's own until a CR shows
  if (rules.detectLineEnds) {
    const bool whole = input.readAhead(ahead, kDecidingBlock, name);
    const std::string_view text = std::string_view(ahead).substr(0, ahead.find('\x1A'));
    const bool sawCr = text.find('\r') != std::string_view::npos;
    const bool sawLf = text.find('\n') != std::string_view::npos;
    done.lineEnds = whole || sawCr ? detectedLineEnds(sawCr, sawLf) : LineEnds::kKeep;
    trusted = !whole && !sawCr;
    if (trusted) input.watchForCr();
  }
  try {
    done.stream = cleanerFor(rules.markup, done.lineEnds).clean(input, name, out);
  } catch (const CrShowed&) {
    done.restart = true;
    return done;
  }
  if (trusted && !input.sawLf() && done.stream.textBytes > 0) {
    // No line end at all: the window's, which end the last line.
    out.write("\r\n", 2);
    done.stream.bytesOut += 2;
    done.stream.bytesAdded += 2;
    done.lineEnds = LineEnds::kSystem;
  }
  return done;
}

}  // namespace quorvin
