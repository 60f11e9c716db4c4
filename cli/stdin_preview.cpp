/*
 * Finds out what cleaning standard input would change, without writing the cleaned text out. The
 * check cleans the stream into a sink that drops its bytes, then makes a report from the byte
 * counts and gives it to the run output as if it were a file's. The diff copies the input to a
 * temporary file first, and hands the previewer an opener that rewinds that one file for each
 * reading.
 */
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

// A file that another owns: closing it does nothing.
class BorrowedFile : public pf::File {
 public:
  explicit BorrowedFile(pf::File& file) : file_(file) {}
  int read(char* buf, size_t n, size_t* got) override { return file_.read(buf, n, got); }
  int write(const char* buf, size_t n) override { return file_.write(buf, n); }
  int size(int64_t* out) override { return file_.size(out); }
  // The owner's file must outlast each reading: a real close would make the temporary copy vanish
  // before the next one.
  int close() override { return pf::err::kSuccess; }
  int position(int64_t* out) override { return file_.position(out); }
  int seek(int64_t offset) override { return file_.seek(offset); }

 private:
  pf::File& file_;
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
  // Each file this opens reads through the same handle and so shares its position: opening again
  // moves any earlier one back to the start. kept must outlive them all.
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
