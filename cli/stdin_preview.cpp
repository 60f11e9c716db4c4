#include "cli/stdin_preview.h"

#include <memory>

#include "cli/progress_line.h"
#include "cli/run_output.h"
#include "cli/stdin_filter.h"
#include "cli/undo_preview.h"
#include "engine/io_error.h"
#include "engine/preview.h"
#include "engine/stream_cleaner.h"
#include "platform/file_system.h"

namespace quorvin::cli {
namespace {

namespace pf = platform;

constexpr const char* kInputName = "standard input";

// A reading of a file that another owns, from its start and at a place of
// its own, so that several can read the file at once. Closing it does nothing.
class FileReading : public pf::File {
 public:
  explicit FileReading(pf::File& file) : file_(file) {}
  int read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (int rc = file_.seek(at_)) return rc;
    const int rc = file_.read(buf, n, got);
    at_ += static_cast<int64_t>(*got);
    return rc;
  }
  int write(const char*, size_t) override { return pf::err::kAccessDenied; }
  int size(int64_t* out) override { return file_.size(out); }
  int close() override { return pf::err::kSuccess; }
  int position(int64_t* out) override {
    *out = at_;
    return pf::err::kSuccess;
  }
  int seek(int64_t offset) override {
    if (offset < 0) return pf::err::kInvalidParameter;
    at_ = offset;
    return pf::err::kSuccess;
  }

 private:
  pf::File& file_;
  int64_t at_ = 0;
};

// Counts what it is given, and keeps nothing.
class CountingSink : public ByteSink {
 public:
  void write(const char*, size_t) override {}
};

}  // namespace

int checkStandardInput(const Options& options) {
  CountingSink sink;
  StreamResult result;
  try {
    result = cleanStandardInput(options, sink);
  } catch (const LineTooLong& e) {
    return lineTooLongError(e);
  }
  FileReport report;
  report.path = "-";
  // textBytes leaves out the end mark, so the mark is added here: 10 bytes of text and a mark make
  // 11 bytes before cleaning.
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
  // An input passed over adds nothing to either total, as it was not cleaned to its end.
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
    return std::unique_ptr<pf::File>(std::make_unique<FileReading>(*kept));
  };
  const bool changed = previewText(open, kInputName, "-", previewOptionsOf(options),
                                   diffPrinter(diffInColour(options)));
  finishDiffOutput();
  return changed ? kExitChanges : kExitDone;
}

}  // namespace quorvin::cli
