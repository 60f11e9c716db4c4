/*
 * Turns the results of a run into log lines or JSON objects on standard output, and failures also
 * into messages on standard error, while keeping the counts for the totals. file() and
 * folderFailed() build their text, pass it to print(), then call tell(), so the log entry comes
 * before its error message. Both streams may share a terminal with the progress line, which is
 * therefore erased around output. The first write error is kept for the whole process, and a
 * RunOutput that meets one throws once and then stays silent.
 */
#include "cli/run_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "cli/error_text.h"
#include "cli/json_text.h"
#include "cli/name_text.h"
#include "cli/operands.h"
#include "engine/io_error.h"
#include "engine/percent.h"
#include "platform/file_system.h"

namespace quorvin::cli {
namespace {

// Only kCleaned depends on check, since a checking run leaves the file as it was. The last return
// covers a value outside the enum.
const char* statusName(FileReport::Status status, bool check) {
  switch (status) {
    case FileReport::Status::kCleaned:
      return check ? "would-change" : "cleaned";
    case FileReport::Status::kUnchanged:
      return "unchanged";
    case FileReport::Status::kPassedOver:
      return "passed-over";
    case FileReport::Status::kFailed:
      return "failed";
  }
  return "failed";
}

// A path that isn't valid UTF-8 also gets its bytes in hex, so a reader of the JSON can recover
// the exact name.
std::string jsonPath(const std::string& path) {
  std::string out = "\"path\":" + jsonString(path);
  if (!isUtf8(path)) out += ",\"path_bytes\":\"" + hexBytes(path) + "\"";
  return out;
}

// Shared by all writers in the process, and 0 until a write fails. Later failures don't replace
// it.
int firstError = 0;

// Returns false so that a writer can record the error and report failure in one statement. An
// errno that maps to 0 is stored as kWriteFault, because 0 would read as no error.
bool failedWith(int errnoValue) {
  if (firstError == 0) {
    const int code = platform::errorFromCError(errnoValue);
    firstError = code != 0 ? code : platform::err::kWriteFault;
  }
  return false;
}

}  // namespace

bool writeStandardOutput(std::string_view text, bool flush, platform::TextBytes bytes) {
  // errno is cleared before each call, so that a value left by some earlier call isn't recorded as
  // the cause of this failure.
  errno = 0;
  if (!platform::writeText(platform::StandardStream::kOutput, text, bytes))
    return failedWith(errno);
  errno = 0;
  // stdio may hold text in its buffer, so a full disk, for example, may show only here and not at
  // the write.
  if (flush && std::fflush(stdout) != 0) return failedWith(errno);
  return true;
}

bool writeStandardOutputBytes(std::string_view bytes) {
  errno = 0;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
    return failedWith(errno);
  return true;
}

int standardOutputError() {
  return firstError;
}

// options and progress are held by reference and operands by pointer, so they must outlive this
// object. operands may be null, and paths are then shown as they come.
RunOutput::RunOutput(const Options& options, ProgressLine& progress, Operands* operands)
    : options_(options),
      progress_(progress),
      operands_(operands),
      stdoutIsTerminal_(platform::isTerminal(platform::StandardStream::kOutput)) {}

std::string RunOutput::shown(const std::string& path) const {
  return operands_ ? operands_->shown(path) : path;
}

bool RunOutput::told(std::exception_ptr error) const {
  // exception_ptr compares by the exception object it refers to, so another error with the same
  // text doesn't count as told.
  return std::find(told_.begin(), told_.end(), error) != told_.end();
}

// On standard error, after what standard output holds so far.
void RunOutput::tell(std::exception_ptr error) {
  if (!error) return;
  told_.push_back(error);
  flush();
  progress_.erase();
  std::cerr << "quorvin-clean: " << describeError(error, [this](const std::string& path) {
    return shown(path);
  }) << "\n";
  progress_.redraw();
}

void RunOutput::failed() {
  // Set before the throw, so that print() and flush() do nothing from then on. A caller can thus
  // still finish its work and call totals() without a second exception.
  writeError_ = standardOutputError();
  throw IoError(writeError_, "standard output");
}

void RunOutput::print(const std::string& text) {
  if (text.empty() || writeError_ != 0) return;
  // On a shared terminal the text must be flushed before the progress line is drawn again, or
  // buffered text would come out after that line and run into it.
  bool sameTerminal = stdoutIsTerminal_ && progress_.active();
  if (sameTerminal) progress_.erase();
  const auto bytes = options_.json ? platform::TextBytes::kUtf8 : platform::TextBytes::kSystem;
  if (!writeStandardOutput(text, sameTerminal, bytes)) failed();
  if (sameTerminal) progress_.redraw();
}

void RunOutput::file(const std::string& logLine, const FileReport& report) {
  ++counts_.files;
  switch (report.status) {
    case FileReport::Status::kCleaned:
      ++counts_.cleaned;
      break;
    case FileReport::Status::kUnchanged:
      ++counts_.unchanged;
      break;
    case FileReport::Status::kPassedOver:
      ++counts_.passedOver;
      break;
    case FileReport::Status::kFailed:
      ++counts_.failed;
      break;
  }
  // Grows by the size before cleaning, whatever the status, and feeds the progress line.
  counts_.bytesRead += report.bytesBefore;
  if (operands_) operands_->noteFile(logLine);
  const std::string path = shown(logLine);

  std::string text;
  bool passedOver = report.status == FileReport::Status::kPassedOver;
  // JSON is tested before quiet, so with both set the objects are still printed.
  if (options_.json) {
    text =
        "{" + jsonPath(path) + ",\"status\":\"" + statusName(report.status, options_.check) + "\"";
    if (!report.reason.empty()) text += ",\"reason\":" + jsonString(report.reason);
    // A file passed over gets no sizes in its object, only its status and any reason.
    if (!passedOver)
      text += ",\"bytes_before\":" + std::to_string(report.bytesBefore) +
              ",\"bytes_after\":" + std::to_string(report.bytesAfter);
    text += "}\n";
  } else if (options_.quiet) {
  } else {
    const std::string name = shownName(path);
    const bool failedFile = report.status == FileReport::Status::kFailed;
    if (!options_.check) {
      text = name + "\n";
      // Only where unchanged files are left as they are: the window's rules rewrite them.
      if (report.status == FileReport::Status::kUnchanged && !options_.likeWindow)
        text += "  unchanged\n";
    } else if (report.status == FileReport::Status::kCleaned) {
      // With --check, a file going from 1200 to 1100 bytes gives "a.htm: 1200 -> 1100 bytes". An
      // unchanged file matches neither branch and leaves text empty.
      text = name + ": " + std::to_string(report.bytesBefore) + " -> " +
             std::to_string(report.bytesAfter) + " bytes\n";
    } else if (passedOver || failedFile) {
      text = name + "\n";
    }
    if (passedOver) text += "  passed over: " + report.reason + "\n";
    if (failedFile) text += "  failed: " + report.reason + "\n";
  }
  // With quiet set and no JSON, text is empty and print() returns at once, but a failed file is
  // still told on standard error.
  print(text);
  if (report.status == FileReport::Status::kFailed) tell(report.error);
  progress_.update(counts_.files, total_, totalFinal_, counts_.bytesRead);
}

void RunOutput::folderFailed(const std::string& path, std::exception_ptr error) {
  // Folders have their own count and don't add to files, so the progress line's figures stay about
  // files alone.
  ++counts_.failedFolders;
  if (operands_) operands_->noteFailedFolder(path);
  const std::string reason = errorReason(error);
  std::string text;
  if (options_.json) {
    text = "{" + jsonPath(shown(path)) + ",\"status\":\"failed\",\"reason\":" + jsonString(reason) +
           "}\n";
  } else if (!options_.quiet) {
    text = shownName(shown(path)) + "\n  failed: " + reason + "\n";
  }
  print(text);
  tell(error);
}

void RunOutput::found(uint64_t total, bool final) {
  total_ = total;
  totalFinal_ = final;
  progress_.update(counts_.files, total_, totalFinal_, counts_.bytesRead);
}

void RunOutput::totals(int64_t bytesAfter, int64_t bytesBefore) {
  progress_.erase();
  std::string text;
  if (options_.json) {
    const RunCounts& c = counts_;
    // The byte sums come from the caller, not from counts_.bytesRead.
    text = "{\"totals\":{\"files\":" + std::to_string(c.files) +
           ",\"cleaned\":" + std::to_string(c.cleaned) +
           ",\"unchanged\":" + std::to_string(c.unchanged) +
           ",\"passed_over\":" + std::to_string(c.passedOver) +
           ",\"failed\":" + std::to_string(c.failed) +
           ",\"failed_folders\":" + std::to_string(c.failedFolders) +
           ",\"bytes_before\":" + std::to_string(bytesBefore) +
           ",\"bytes_after\":" + std::to_string(bytesAfter) +
           ",\"label\":" + jsonString(totalsText(bytesAfter, bytesBefore)) +
           ",\"check\":" + (options_.check ? "true" : "false") + "}}\n";
  } else if (options_.quiet) {
  } else if (options_.check) {
    uint64_t n = counts_.cleaned;
    text = n == 0   ? std::string("no file would change\n")
           : n == 1 ? std::string("1 file would change\n")
                    : std::to_string(n) + " files would change\n";
  } else {
    text = totalsText(bytesAfter, bytesBefore) + "\n";
  }
  print(text);
  // Brings out a write error still hidden in stdio's buffer, as an IoError, before the run is
  // taken as finished.
  flush();
}

void RunOutput::flush() {
  if (writeError_ == 0 && !writeStandardOutput({}, true)) failed();
}

}  // namespace quorvin::cli
