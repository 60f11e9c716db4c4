#include "cli/folder_run.h"

#include <exception>
#include <iostream>
#include <string_view>

#include "cli/error_text.h"
#include "cli/name_text.h"
#include "cli/progress_line.h"
#include "cli/run_output.h"
#include "engine/backup_list.h"
#include "engine/deferred_remover.h"
#include "engine/io_error.h"
#include "engine/parallel_run.h"
#include "engine/rewriter.h"
#include "platform/paths.h"
#include "platform/places.h"
#include "platform/process.h"

namespace quorvin::cli {
namespace {

// A file the rewriter was handed and what became of it.
struct FileOutcome {
  std::string logLine;
  FileReport report;
  std::exception_ptr error;  // the error that ended the run in this file
};

// Collects what the rewriter and the walk tell about one file at a time.
class CollectingView : public RunView {
 public:
  explicit CollectingView(std::string mask) : mask_(std::move(mask)) {}
  void setProgress(int) override {}
  void showNotice() override {}
  void setTotals(const std::string&) override {}
  void insertLogLine(const std::string& line) override {
    outcome_ = FileOutcome{};
    outcome_.logLine = line;
    pending_ = true;
  }
  std::string fileMask() override { return mask_; }
  void fileDone(const FileReport& report) override { outcome_.report = report; }

  bool pending() const { return pending_; }
  // The outcome of the file in hand; the view then waits for the next one.
  FileOutcome take() {
    pending_ = false;
    if (outcome_.report.path.empty()) outcome_.report.path = outcome_.logLine;
    return std::move(outcome_);
  }

 private:
  std::string mask_;
  FileOutcome outcome_;
  bool pending_ = false;
};

// A file whose rewriting ended in an error: reported as failed.
void markFailed(FileOutcome& outcome, std::exception_ptr error) {
  outcome.error = error;
  outcome.report.status = FileReport::Status::kFailed;
  if (outcome.report.reason.empty()) outcome.report.reason = errorReason(error);
}

// -j 1: the window's own walk, printing each file as it is done.
class SequentialView : public CollectingView {
 public:
  SequentialView(std::string mask, RunOutput& output)
      : CollectingView(std::move(mask)), output_(output) {}
  void fileDone(const FileReport& report) override {
    CollectingView::fileDone(report);
    FileOutcome outcome = take();
    output_.file(outcome.logLine, outcome.report);
  }

 private:
  RunOutput& output_;
};

struct RunSetup {
  Settings settings;
  AppState state;
  std::string mask;
  bool dryRun = false;
  LineEnds lineEnds = LineEnds::kSystem;
};

uint64_t countFiles(RunSetup& setup, BackupList& backups) {
  CollectingView view(setup.mask);
  AppState scratchState;
  RunContext context{setup.settings, scratchState, view, backups};
  context.dryRun = setup.dryRun;
  uint64_t n = 0;
  walkFiles(context, setup.state.RunFolder, setup.settings.ProcessSubfolders,
            [&](const std::string&, const platform::FolderEntry&) { ++n; });
  return n;
}

std::exception_ptr runSequential(RunSetup& setup, BackupList& backups, RunOutput& output,
                                 bool countFirst) {
  if (countFirst) output.found(countFiles(setup, backups), true);
  SequentialView view(setup.mask, output);
  DeferredRemover remover;  // done with before the run returns
  RunContext context{setup.settings, setup.state, view, backups};
  context.dryRun = setup.dryRun;
  context.lineEnds = setup.lineEnds;
  context.remover = &remover;
  try {
    clzml_(context, setup.state.RunFolder, setup.settings.ProcessSubfolders);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (view.pending()) {
      FileOutcome outcome = view.take();
      markFailed(outcome, error);
      try {
        output.file(outcome.logLine, outcome.report);
      } catch (const IoError&) {
        // The error that ended the run is the one told; the output's is kept.
      }
    }
    return error;
  }
  return nullptr;
}

// -j N: the engine's parallel run tells the files in walk order.
class ParallelView : public CollectingView {
 public:
  ParallelView(std::string mask, RunOutput& output, bool quiet)
      : CollectingView(std::move(mask)), output_(output), quiet_(quiet) {}
  void fileDone(const FileReport& report) override {
    CollectingView::fileDone(report);
    FileOutcome outcome = take();
    output_.file(outcome.logLine, outcome.report);
  }
  void filesFound(uint64_t total, bool final) override { output_.found(total, final); }
  void warning(const std::string& text) override {
    if (quiet_) return;
    output_.flush();
    std::cerr << "quorvin-clean: warning: " << text << "\n";
  }

 private:
  RunOutput& output_;
  bool quiet_;
};

std::exception_ptr runParallel(RunSetup& setup, BackupList& backups, RunOutput& output,
                               unsigned jobs, bool quiet) {
  ParallelView view(setup.mask, output, quiet);
  RunContext context{setup.settings, setup.state, view, backups};
  context.dryRun = setup.dryRun;
  context.lineEnds = setup.lineEnds;
  try {
    cleanInParallel(context, setup.state.RunFolder, setup.settings.ProcessSubfolders,
                    ParallelOptions{jobs, {}});
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

int runFolder(const Options& options) {
  platform::FileSystem& files = platform::fs();
  if (!files.folderExists(options.folder)) {
    bool isFile = files.fileExists(options.folder);
    std::cerr << "quorvin-clean: " << (isFile ? "Not a folder: " : "Folder not found: ")
              << shownName(options.folder) << "\n"
              << usageLine();
    return kExitUsage;
  }

  RunSetup setup;
  setup.settings = firstRunSettings();
  Settings& s = setup.settings;
  if (options.plain) s.MarkupMode = false;
  if (options.noSubfolders) s.ProcessSubfolders = false;
  if (options.noBackup || options.check) s.KeepBackups = false;
  if (options.skipProtected) s.ProcessProtected = false;
  setup.mask = options.mask;
  setup.dryRun = options.check;
  setup.lineEnds = options.keepLineEnds ? LineEnds::kKeep : LineEnds::kSystem;

  // The window's folder list makes the run folder the current folder.
  if (int rc = files.setCurrentFolder(options.folder)) {
    std::cerr << "quorvin-clean: " << describeError(IoError(rc, options.folder)) << "\n"
              << usageLine();
    return kExitUsage;
  }
  if (int rc = files.currentFolder(&setup.state.RunFolder)) {
    std::cerr << "quorvin-clean: " << describeError(IoError(rc, options.folder)) << "\n";
    return kExitRunError;
  }

  ProgressLine progress(!options.quiet);
  RunOutput output(options, progress);
  BackupList backups(setup.state);
  std::exception_ptr error;
  try {
    if (s.KeepBackups) {
      setup.state.WindowsFolder = platform::windowsFolder() + platform::kSeparator;
      backups.OpenBackupList();
    }
    unsigned jobs = options.jobs > 0 ? options.jobs : platform::processorCount();
    if (jobs == 1)
      error = runSequential(setup, backups, output, progress.active());
    else
      error = runParallel(setup, backups, output, jobs, options.quiet);
    // Closed and kept, so that --remove-backups can delete this run's backups.
    backups.CloseBackupList();
  } catch (...) {
    if (!error) error = std::current_exception();
    try {
      backups.CloseBackupList();
    } catch (...) {
    }
  }

  try {
    output.totals(setup.state.BytesAfter, setup.state.BytesBefore);
  } catch (const IoError&) {
    if (!error) error = std::current_exception();
  }
  if (!error && output.writeError() != 0)
    error = std::make_exception_ptr(IoError(output.writeError(), "standard output"));
  if (error) {
    std::cerr << "quorvin-clean: " << describeError(error) << "\n";
    return kExitRunError;
  }
  if (options.check && output.counts().cleaned > 0) return kExitChanges;
  return kExitDone;
}

}  // namespace quorvin::cli
