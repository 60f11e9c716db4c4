#pragma once
// What a folder run prints on standard output, file by file in walk order:
// the log lines (or, with --check, the files that would change; with --json,
// one object a file), then the totals. Names are printed as shownName gives
// them, and exactly in JSON.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/progress_line.h"
#include "engine/run_view.h"
#include "platform/console.h"

namespace quorvin::cli {

// Writes text to standard output (through stdio), flushing it too when
// flush is set; false when that fails. The first failure's error number is
// kept for standardOutputError.
// Names and messages are text (platform::writeText), which bytes tells the
// form of where standard output is no console.
bool writeStandardOutput(std::string_view text, bool flush = false,
                         platform::TextBytes bytes = platform::TextBytes::kSystem);
// Writes bytes to standard output as they are (a file's own bytes, never
// converted as text is); a failure is kept as writeStandardOutput keeps it.
bool writeStandardOutputBytes(std::string_view bytes);
// 0, or the Windows error number of the first write to standard output that
// failed in this process.
int standardOutputError();

struct RunCounts {
  uint64_t files = 0;
  uint64_t cleaned = 0;  // with --check: would change
  uint64_t unchanged = 0;
  uint64_t passedOver = 0;
  uint64_t failed = 0;  // files
  uint64_t failedFolders = 0;
  int64_t bytesRead = 0;  // sizes before of the files done, for the progress line
};

class Operands;

class RunOutput {
 public:
  // Paths are spelled from the operands they lie under, when given.
  RunOutput(const Options& options, ProgressLine& progress, Operands* operands = nullptr);

  // One file, in walk order: the walk's log line and what became of it. A
  // file that failed is told on standard error too.
  void file(const std::string& logLine, const FileReport& report);
  // A folder that failed, in walk order among the files (path ends in a
  // separator); told on standard error too.
  void folderFailed(const std::string& path, std::exception_ptr error);
  // Whether error is one a file or folder told already.
  bool told(std::exception_ptr error) const;
  // path as the output spells it.
  std::string shown(const std::string& path) const;
  // The walk has found one more file (for the progress line's total).
  void found(uint64_t total, bool final);
  // Last: the totals, as the window's totals label shows them.
  void totals(int64_t bytesAfter, int64_t bytesBefore);
  void flush();

  const RunCounts& counts() const { return counts_; }
  // The error number of the first write to standard output that failed, or
  // 0. Writing throws IoError (path "standard output") at that first
  // failure; afterwards nothing more is written, and nothing is thrown.
  int writeError() const { return writeError_; }

 private:
  void print(const std::string& text);
  [[noreturn]] void failed();
  void tell(std::exception_ptr error);

  const Options& options_;
  ProgressLine& progress_;
  Operands* operands_;
  std::vector<std::exception_ptr> told_;
  RunCounts counts_;
  uint64_t total_ = 0;
  bool totalFinal_ = false;
  bool stdoutIsTerminal_;
  int writeError_ = 0;
};

}  // namespace quorvin::cli
