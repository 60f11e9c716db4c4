#include "cli/undo_preview.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/error_text.h"
#include "cli/folder_run.h"
#include "cli/name_text.h"
#include "cli/operands.h"
#include "cli/run_output.h"
#include "engine/backup_list.h"
#include "engine/restore.h"
#include "engine/rewriter.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/places.h"

namespace quorvin::cli {
namespace {

// Names and messages, as text, to standard output; a failure is kept, and
// told at the end.
void print(std::string_view text) {
  writeStandardOutput(text);
}

// A file's own bytes, as they are.
void printBytes(std::string_view bytes) {
  writeStandardOutputBytes(bytes);
}

std::string filesText(size_t n) {
  // Only 1 takes the singular: 0 gives "0 files".
  return std::to_string(n) + (n == 1 ? " file" : " files");
}

// Prints the preview of every file the dry run finds changed.
class DiffView : public RunView {
 public:
  DiffView(const Options& options, Operands& operands)
      : options_(options), operands_(operands), printer_(diffPrinter(diffInColour(options))) {}

  void fileDone(const FileReport& report) override {
    // Noted ahead of the returns below, so that files unchanged, passed over or failed are noted
    // as well.
    operands_.noteFile(report.path);
    const std::string shown = operands_.shown(report.path);
    if (report.status == FileReport::Status::kPassedOver && !options_.quiet) {
      // Flushed first, so that where both streams go to one terminal the message comes after the
      // diffs printed before it.
      std::fflush(stdout);
      std::cerr << "quorvin-clean: " << shownName(shown) << ": passed over: " << report.reason
                << "\n";
    }
    if (report.status == FileReport::Status::kFailed) return tell(report.error);
    if (report.status != FileReport::Status::kCleaned) return;
    ++changed_;
    try {
      previewFile(report.path, shownName(shown), previewOptionsOf(options_), printer_);
    } catch (const IoError&) {
      tell(std::current_exception());
    }
  }
  void folderFailed(const std::string& path, std::exception_ptr error) override {
    operands_.noteFailedFolder(path);
    tell(error);
  }

  size_t changed() const { return changed_; }
  size_t failed() const { return failed_; }

 private:
  void tell(std::exception_ptr error) {
    ++failed_;
    std::fflush(stdout);
    std::cerr << "quorvin-clean: " << describeError(error, [this](const std::string& path) {
      return operands_.shown(path);
    }) << "\n";
  }

  const Options& options_;
  Operands& operands_;
  DiffSink printer_;
  size_t changed_ = 0;
  size_t failed_ = 0;
};

}  // namespace

PreviewOptions previewOptionsOf(const Options& options) {
  PreviewOptions preview;
  preview.rules = options.rules;
  return preview;
}

DiffSink diffPrinter(bool colour) {
  // Whether the line being printed goes on in its next part.
  auto goesOn = std::make_shared<bool>(false);
  return [colour, goesOn](DiffLine kind, std::string_view line, bool more) {
    const char* start = nullptr;
    if (colour) {
      switch (kind) {
        case DiffLine::kOldHeader:
        case DiffLine::kNewHeader:
          start = "\033[1m";
          break;
        case DiffLine::kHunk:
          start = "\033[36m";
          break;
        case DiffLine::kRemoved:
          start = "\033[31m";
          break;
        case DiffLine::kAdded:
          start = "\033[32m";
          break;
        case DiffLine::kContext:
        case DiffLine::kNoLineEnd:
          break;
      }
    }
    if (start && !*goesOn) print(start);
    const bool named = kind == DiffLine::kOldHeader || kind == DiffLine::kNewHeader;
    if (named || kind == DiffLine::kHunk)
      print(line);
    else
      printBytes(line);
    *goesOn = more;
    if (!more) print(start ? "\033[0m\n" : "\n");
  };
}

void finishDiffOutput() {
  writeStandardOutput({}, true);
}

int restoreListed(const Options& options) {
  AppState state;
  // The list's path is this folder with the file name put straight after it, so the separator has
  // to be there.
  state.WindowsFolder = platform::windowsFolder() + platform::kSeparator;
  const RestoreCounts counts = restoreBackups(state, options.force, [&](const RestoreReport& r) {
    if (options.quiet) return;
    print(shownName(r.file) + "\n");
    if (r.outcome != RestoreReport::Outcome::kRestored) print("  left alone: " + r.reason + "\n");
  });
  if (!options.quiet) {
    if (counts.listed == 0) {
      print("Nothing to restore\n");
    } else {
      // With 3 restored and 1 left alone this reads "Restored 3 files, left 1 alone"; the second
      // part is dropped when nothing was left alone.
      std::string summary = "Restored " + filesText(counts.restored);
      if (counts.leftAlone > 0) summary += ", left " + std::to_string(counts.leftAlone) + " alone";
      print(summary + "\n");
    }
  }
  return counts.leftAlone > 0 ? kExitLeftAlone : kExitDone;
}

int diffFolder(const Options& options) {
  int status = kExitDone;
  std::optional<Operands> operands = Operands::resolve(options.operands, &status);
  if (!operands) return status;

  Settings settings = settingsOf(options);
  DiffView view(options, *operands);
  AppState state;
  BackupList backups(state);
  RunContext run{settings, state, view, backups};
  run.dryRun = true;
  applyRules(options, run);
  try {
    cleanRoots(run, walkOptionsOf(options, settings), operands->roots());
  } catch (...) {
    finishDiffOutput();
    throw;
  }
  finishDiffOutput();
  bool unmatched = false;
  for (const std::string& folder : operands->unmatched()) {
    if (options.allowNoMatch) break;
    unmatched = true;
    std::cerr << "quorvin-clean: no file matches " << options.maskList() << " under "
              << shownName(folder) << "\n";
  }
  return exitStatus(view.failed() > 0, unmatched, view.changed() > 0);
}

}  // namespace quorvin::cli
