#pragma once
// What the file rewriter and the folder walk show while a run goes on. The
// window implements it with its widgets, quorvin-clean with terminal output,
// tests with a recording fake.

#include <cstdint>
#include <string>

namespace quorvin {

// What became of one file handed to the rewriter, for views that report
// per file (the window has no use for it).
struct FileReport {
  enum class Status { kCleaned, kUnchanged, kPassedOver, kFailed };
  std::string path;
  Status status = Status::kCleaned;
  std::string reason;  // why it was passed over, or the error; else empty
  int64_t bytesBefore = 0;
  int64_t bytesAfter = 0;
};

class RunView {
 public:
  virtual ~RunView() = default;
  // ProgressBar1: position 0 to 100.
  virtual void setProgress(int position) = 0;
  // Label16: make the notice "some files were not processed" visible.
  virtual void showNotice() = 0;
  // Label23: the byte totals text.
  virtual void setTotals(const std::string& text) = 0;
  // RichEdit1: insert a line at the top of the log. Throws when the log
  // cannot take the line.
  virtual void insertLogLine(const std::string& line) = 0;
  // ComboBox1: the file mask as typed.
  virtual std::string fileMask() = 0;
  // Called once for every file the rewriter was handed, after it is done
  // with it (also when it passed it over, or just before an error leaves).
  virtual void fileDone(const FileReport& /*report*/) {}
  // A run of several jobs: how many files the walk has found so far, and
  // whether that is all of them.
  virtual void filesFound(uint64_t /*total*/, bool /*final*/) {}
  // Something the user should know that is no error (fewer jobs than asked).
  virtual void warning(const std::string& /*text*/) {}
};

}  // namespace quorvin
