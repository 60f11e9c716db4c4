#pragma once
// What the file rewriter and the folder walk report while a run goes on. The
// window's form implements it for its views, quorvin-clean with terminal
// output, tests with a recording fake.

#include <cstdint>
#include <exception>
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
  std::exception_ptr error;  // kFailed: what failed
};

// Each default shows nothing: a view overrides what it shows.
class RunView {
 public:
  virtual ~RunView() = default;
  // How far the current file has been read: 0 to 100.
  virtual void setProgress(int /*position*/) {}
  // A file was passed over: some files were not processed.
  virtual void showNotice() {}
  // The run's byte totals so far, as text.
  virtual void setTotals(const std::string& /*text*/) {}
  // A file's path as it is started, the latest first. Throws when the log
  // cannot take the line, which ends the run.
  virtual void insertLogLine(const std::string& /*line*/) {}
  // Called once for every file the rewriter was handed, after it is done
  // with it (also when it passed it over, or just before an error leaves).
  virtual void fileDone(const FileReport& /*report*/) {}
  // A run of several jobs: how many files the walk has found so far, and
  // whether that is all of them.
  virtual void filesFound(uint64_t /*total*/, bool /*final*/) {}
  // Something the user should know that is no error (fewer jobs than asked).
  virtual void warning(const std::string& /*text*/) {}
  // A run that goes on past failures (WalkOptions::stopAtFirstError false): a
  // folder of the walk that could not be opened or listed, in walk order
  // among the files; path ends in a separator. What it holds is left out.
  virtual void folderFailed(const std::string& /*path*/, std::exception_ptr /*error*/) {}
};

}  // namespace quorvin
