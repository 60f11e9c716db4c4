#include "cli/stdin_filter.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "cli/progress_line.h"
#include "cli/run_output.h"
#include "cli/undo_preview.h"
#include "engine/html_cleaner.h"
#include "engine/io_error.h"
#include "engine/preview.h"
#include "engine/rewriter.h"
#include "engine/stream_cleaner.h"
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

// A file that another owns: closing it does nothing.
class BorrowedFile : public pf::File {
 public:
  explicit BorrowedFile(pf::File& file) : file_(file) {}
  int read(char* buf, size_t n, size_t* got) override { return file_.read(buf, n, got); }
  int write(const char* buf, size_t n) override { return file_.write(buf, n); }
  int size(int64_t* out) override { return file_.size(out); }
  int close() override { return pf::err::kSuccess; }
  int position(int64_t* out) override { return file_.position(out); }
  int seek(int64_t offset) override { return file_.seek(offset); }

 private:
  pf::File& file_;
};

// Standard input, with its line ends decided where the options leave that
// to its text: the first bytes are read ahead and given again.
class Input {
 public:
  explicit Input(const Options& options) : in_(pf::standardInput()) {
    ends_ = options.lineEnds == LineEndRule::kKeep ? LineEnds::kKeep : LineEnds::kSystem;
    if (options.lineEnds != LineEndRule::kAuto) return;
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

// The HTML cleaner as the stream's part cleaner.
class HtmlParts {
 public:
  void clean(std::string_view part, CleanOutput& output) {
    output_ = &output;
    text_.clear();
    cleaner_.clean(part, text_);
    output.append(text_);
  }
  void endLine(CleanOutput& output) {
    output_ = &output;
    text_.clear();
    cleaner_.endLine(text_);
    output.append(text_);
  }
  // Passes on what is cleaned so far.
  void flush() {
    if (output_) output_->flush();
  }

 private:
  HtmlCleaner cleaner_;
  std::string text_;
  CleanOutput* output_ = nullptr;
};

// The input of the HTML cleaner's stream: before each read, what was
// cleaned of the blocks before goes out, so that output follows the input
// from a slow producer.
class FlushingInput : public pf::File {
 public:
  FlushingInput(pf::File& in, HtmlParts& parts) : in_(in), parts_(parts) {}
  int read(char* buf, size_t n, size_t* got) override {
    parts_.flush();
    return in_.read(buf, n, got);
  }
  int write(const char*, size_t) override { return pf::err::kAccessDenied; }
  int size(int64_t* out) override { return in_.size(out); }
  int close() override { return pf::err::kSuccess; }

 private:
  pf::File& in_;
  HtmlParts& parts_;
};

// Cleans the input into sink as the options say.
StreamResult cleanInput(const Options& options, Input& input, ByteSink& sink) {
  if (options.markup == Markup::kHtml) {
    HtmlParts parts;
    FlushingInput in(input.file(), parts);
    return cleanByParts(in, kInputName, sink, input.ends(), parts);
  }
  StreamRules rules;
  rules.ends = input.ends();
  rules.markup = options.markup == Markup::kClassic;
  StreamCleaner cleaner(rules);
  return cleaner.clean(input.file(), kInputName, sink);
}

int lineTooLong(const LineTooLong& e) {
  std::cerr << "quorvin-clean: standard input: " << e.what()
            << "; give it as a file (quorvin-clean - < FILE), or use --markup=html or --plain\n";
  return kExitRunError;
}

// Counts what it is given, and keeps nothing.
class CountingSink : public ByteSink {
 public:
  void write(const char*, size_t) override {}
};

}  // namespace

int cleanStandardInput(const Options& options) {
  pf::reportBrokenPipes();
  Input input(options);
  std::unique_ptr<pf::File> out = pf::standardOutput();
  FileSink sink(*out, "standard output");
  StreamResult result;
  try {
    result = cleanInput(options, input, sink);
  } catch (const LineTooLong& e) {
    return lineTooLong(e);
  }
  if (result.bytesAfterEndMark) {
    // Its output has gone already: say that it ends early.
    std::cerr << "quorvin-clean: standard input goes on after its end-of-text mark (0x1A);"
                 " the output ends at the mark\n";
    return kExitRunError;
  }
  return kExitDone;
}

int checkStandardInput(const Options& options) {
  Input input(options);
  CountingSink sink;
  StreamResult result;
  try {
    result = cleanInput(options, input, sink);
  } catch (const LineTooLong& e) {
    return lineTooLong(e);
  }
  FileReport report;
  report.path = "-";
  report.bytesBefore = result.textBytes + (result.endMark ? 1 : 0);
  report.bytesAfter = result.bytesOut;
  if (result.bytesAfterEndMark) {
    report.status = FileReport::Status::kPassedOver;
    report.reason = "bytes after the end-of-text mark";
  } else {
    report.status =
        result.unchanged() ? FileReport::Status::kUnchanged : FileReport::Status::kCleaned;
  }
  ProgressLine progress(false);
  RunOutput output(options, progress);
  output.file(report.path, report);
  output.totals(report.status == FileReport::Status::kPassedOver ? 0 : report.bytesAfter,
                report.status == FileReport::Status::kPassedOver ? 0 : report.bytesBefore);
  return output.counts().cleaned > 0 ? kExitChanges : kExitDone;
}

int diffStandardInput(const Options& options) {
  std::unique_ptr<pf::File> kept;
  if (int rc = pf::createTemporaryFile(&kept)) throw IoError(rc, pf::temporaryFolder());
  {
    std::unique_ptr<pf::File> in = pf::standardInput();
    std::unique_ptr<char[]> buffer(new char[256 * 1024]);
    for (;;) {
      size_t got = 0;
      if (int rc = in->read(buffer.get(), 256 * 1024, &got)) throw IoError(rc, kInputName);
      if (got == 0) break;
      if (int rc = kept->write(buffer.get(), got)) throw IoError(rc, pf::temporaryFolder());
    }
  }
  const TextOpener open = [&kept] {
    if (int rc = kept->seek(0)) throw IoError(rc, kInputName);
    return std::unique_ptr<pf::File>(std::make_unique<BorrowedFile>(*kept));
  };
  const bool changed = previewText(open, kInputName, "-", previewOptionsOf(options),
                                   diffPrinter(diffInColour(options)));
  finishDiffOutput();
  return changed ? kExitChanges : kExitDone;
}

}  // namespace quorvin::cli
