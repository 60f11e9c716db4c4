#include "cli/stdin_filter.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "engine/html_cleaner.h"
#include "engine/io_error.h"
#include "engine/read_ahead.h"
#include "engine/rewriter.h"
#include "engine/stream_cleaner.h"
#include "engine/write_behind.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace quorvin::cli {
namespace {

namespace pf = platform;

constexpr const char* kInputName = "standard input";
// How much of standard input decides its line ends (--line-ends=auto).
constexpr size_t kDecidingBytes = 64 * 1024;

// A file that gives first the bytes already read from another, then the
// rest of that one.
class PrefixedFile : public pf::File {
 public:
  PrefixedFile(std::string prefix, pf::File& rest) : prefix_(std::move(prefix)), rest_(rest) {}
  int read(char* buf, size_t n, size_t* got) override {
    if (at_ < prefix_.size()) {
      *got = std::min(n, prefix_.size() - at_);
      std::memcpy(buf, prefix_.data() + at_, *got);
      at_ += *got;
      return pf::err::kSuccess;
    }
    return rest_.read(buf, n, got);
  }
  int write(const char*, size_t) override { return pf::err::kAccessDenied; }
  int size(int64_t* out) override { return rest_.size(out); }
  int close() override { return pf::err::kSuccess; }

 private:
  std::string prefix_;
  size_t at_ = 0;
  pf::File& rest_;
};

// Standard input, with its line ends decided where the options leave that
// to its text: the first bytes are read ahead and given again.
class Input {
 public:
  explicit Input(const Options& options) : in_(pf::standardInput()) {
    ends_ = options.rules.lineEnds;
    if (!options.rules.detectLineEnds) return;
    int64_t start = 0;
    const bool seekable = in_->position(&start) == 0;
    std::string ahead;
    ahead.resize(kDecidingBytes);
    size_t held = 0;
    // A pipe may give a little at a time: read until a line end shows.
    while (held < ahead.size()) {
      size_t got = 0;
      if (int rc = in_->read(ahead.data() + held, ahead.size() - held, &got))
        throw IoError(rc, kInputName);
      if (got == 0) break;
      const std::string_view fresh(ahead.data() + held, got);
      held += got;
      if (fresh.find_first_of("\r\n\x1A") != std::string_view::npos) break;
    }
    ahead.resize(held);
    const std::string_view text = std::string_view(ahead).substr(0, ahead.find('\x1A'));
    ends_ = detectedLineEnds(text.find('\r') != std::string_view::npos,
                             text.find('\n') != std::string_view::npos);
    if (seekable && in_->seek(start) == 0) return;
    prefixed_ = std::make_unique<PrefixedFile>(std::move(ahead), *in_);
  }

  pf::File& file() { return prefixed_ ? *prefixed_ : *in_; }
  LineEnds ends() const { return ends_; }

 private:
  std::unique_ptr<pf::File> in_;
  std::unique_ptr<PrefixedFile> prefixed_;
  LineEnds ends_;
};

// The HTML cleaner as the stream's cleaner, which remembers where its
// output gathers so that the input can pass it on.
class FlushedHtml {
 public:
  void clean(std::string_view part, CleanOutput& output) {
    output_ = &output;
    cleaner_.clean(part, output);
  }
  void endLine(CleanOutput& output) {
    output_ = &output;
    cleaner_.endLine(output);
  }
  int64_t cleanLines(std::string_view lines, LineEnds ends, CleanOutput& output) {
    output_ = &output;
    return cleaner_.cleanLines(lines, ends, output);
  }
  // Passes on what is cleaned so far.
  void flush() {
    if (output_) output_->flush();
  }

 private:
  HtmlCleaner cleaner_;
  CleanOutput* output_ = nullptr;
};

// The input of the HTML cleaner's stream: before each read, what was
// cleaned of the blocks before goes out, so that output follows the input
// from a slow producer.
class FlushingInput : public pf::File {
 public:
  FlushingInput(pf::File& in, FlushedHtml& html) : in_(in), html_(html) {}
  int read(char* buf, size_t n, size_t* got) override {
    html_.flush();
    return in_.read(buf, n, got);
  }
  int write(const char*, size_t) override { return pf::err::kAccessDenied; }
  int size(int64_t* out) override { return in_.size(out); }
  int close() override { return pf::err::kSuccess; }

 private:
  pf::File& in_;
  FlushedHtml& html_;
};

CleanRules rulesOf(const Options& options, LineEnds ends) {
  CleanRules rules = options.rules;
  rules.lineEnds = ends;
  rules.detectLineEnds = false;
  return rules;
}

// Cleans in into sink by the rules. With markup, reading goes on beside
// the cleaning where in has places (a file, which never waits for a
// producer); plain mode cleans faster than handing the bytes over costs.
StreamResult cleanInput(const CleanRules& rules, pf::File& in, ByteSink& sink) {
  int64_t at = 0;
  std::optional<ReadAhead> ahead;
  if (rules.markup != Markup::kPlain && in.position(&at) == 0) ahead.emplace(in);
  pf::File& from = ahead ? static_cast<pf::File&>(*ahead) : in;
  if (rules.markup == Markup::kHtml) {
    FlushedHtml html;
    FlushingInput flushing(from, html);
    return cleanByParts(flushing, kInputName, sink, rules.lineEnds, html);
  }
  StreamCleaner cleaner(rules);
  return cleaner.clean(from, kInputName, sink);
}

}  // namespace

int lineTooLongError(const LineTooLong& e) {
  std::cerr << "quorvin-clean: standard input: " << e.what()
            << "; give it as a file (quorvin-clean - < FILE), or use --markup=html or --plain\n";
  return kExitRunError;
}

namespace {

// Cleans in to standard output by the rules.
int filter(const CleanRules& rules, pf::File& in) {
  pf::reportBrokenPipes();
  std::unique_ptr<pf::File> out = pf::standardOutput();
  FileSink sink(*out, "standard output");
  // Into a file, writing goes on beside the cleaning.
  std::optional<WriteBehind> behind;
  if (pf::isOrdinaryFile(pf::StandardStream::kOutput)) behind.emplace(sink);
  StreamResult result;
  try {
    result = cleanInput(rules, in, behind ? static_cast<ByteSink&>(*behind) : sink);
    if (behind) behind->finish();
  } catch (const LineTooLong& e) {
    if (behind) behind->finish();
    return lineTooLongError(e);
  }
  if (result.bytesAfterEndMark) {
    // Its output has gone already: say that it ends early.
    std::cerr << "quorvin-clean: standard input goes on after its end-of-text mark (0x1A);"
                 " the output ends at the mark\n";
    return kExitRunError;
  }
  return kExitDone;
}

}  // namespace

int cleanStandardInput(const Options& options) {
  Input input(options);
  return filter(rulesOf(options, input.ends()), input.file());
}

int cleanStandardInput(const CleanRules& rules) {
  std::unique_ptr<pf::File> in = pf::standardInput();
  return filter(rules, *in);
}

StreamResult cleanStandardInput(const Options& options, ByteSink& sink) {
  Input input(options);
  return cleanInput(rulesOf(options, input.ends()), input.file(), sink);
}

}  // namespace quorvin::cli
