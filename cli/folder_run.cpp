#include "cli/folder_run.h"

#include <exception>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/error_text.h"
#include "cli/name_text.h"
#include "cli/operands.h"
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
  void insertLogLine(const std::string& line) override {
    outcome_ = FileOutcome{};
    outcome_.logLine = line;
    pending_ = true;
  }
  void fileDone(const FileReport& report) override { outcome_.report = report; }

  bool pending() const { return pending_; }
  // The outcome of the file in hand; the view then waits for the next one.
  FileOutcome take() {
    pending_ = false;
    // A file that ended in an error before fileDone has no report yet, hence no path; the logged
    // line takes its place.
    if (outcome_.report.path.empty()) outcome_.report.path = outcome_.logLine;
    return std::move(outcome_);
  }

 private:
  FileOutcome outcome_;
  bool pending_ = false;
};

// A file whose rewriting ended in an error: reported as failed.
void markFailed(FileOutcome& outcome, std::exception_ptr error) {
  outcome.error = error;
  outcome.report.status = FileReport::Status::kFailed;
  // A reason or error that the report already holds is kept; only what is missing gets filled in.
  if (outcome.report.reason.empty()) outcome.report.reason = errorReason(error);
  if (!outcome.report.error) outcome.report.error = error;
}

// -j 1: one job, printing each file as it is done.
class SequentialView : public CollectingView {
 public:
  explicit SequentialView(RunOutput& output) : output_(output) {}
  void fileDone(const FileReport& report) override {
    CollectingView::fileDone(report);
    FileOutcome outcome = take();
    output_.file(outcome.logLine, outcome.report);
  }
  void folderFailed(const std::string& path, std::exception_ptr error) override {
    output_.folderFailed(path, error);
  }

 protected:
  RunOutput& output_;
};

struct RunSetup {
  RunSetup(const Options& options, std::vector<WalkRoot> roots)
      : options(options),
        settings(settingsOf(options)),
        roots(std::move(roots)),
        walk(walkOptionsOf(options, settings)) {}
  const Options& options;
  Settings settings;
  AppState state;
  std::vector<WalkRoot> roots;
  WalkOptions walk;
};

// state comes separately from setup because countFiles passes a scratch one, which keeps its
// counting walk away from the run's own totals.
RunContext contextOf(RunSetup& setup, AppState& state, RunView& view, BackupList& backups) {
  RunContext context{setup.settings, state, view, backups};
  context.dryRun = setup.options.check;
  applyRules(setup.options, context);
  return context;
}

uint64_t countFiles(const RunSetup& setup) {
  uint64_t n = 0;
  walkFiles(setup.walk, setup.roots,
            [&](const std::string&, const platform::FolderEntry&) { ++n; });
  return n;
}

std::exception_ptr runSequential(RunSetup& setup, BackupList& backups, RunOutput& output,
                                 bool countFirst) {
  if (countFirst) output.found(countFiles(setup), true);
  SequentialView view(output);
  DeferredRemover remover;  // done with before the run returns
  RunContext context = contextOf(setup, setup.state, view, backups);
  context.remover = &remover;
  try {
    cleanInBatches(context, setup.walk, setup.roots);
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

// -j N: the engine's parallel run tells the files in walk order, as the
// window's walk does, and also how many it found and what it had to give up.
class ParallelView : public SequentialView {
 public:
  ParallelView(const Options& options, RunOutput& output)
      : SequentialView(output), quiet_(options.quiet) {}
  void filesFound(uint64_t total, bool final) override { output_.found(total, final); }
  void warning(const std::string& text) override {
    if (quiet_) return;
    output_.flush();
    std::cerr << "quorvin-clean: warning: " << text << "\n";
  }

 private:
  bool quiet_;
};

std::exception_ptr runParallel(RunSetup& setup, BackupList& backups, RunOutput& output,
                               unsigned jobs) {
  ParallelView view(setup.options, output);
  RunContext context = contextOf(setup, setup.state, view, backups);
  try {
    cleanInParallel(context, setup.walk, setup.roots, ParallelOptions{jobs, {}});
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

Settings settingsOf(const Options& options) {
  Settings s = firstRunSettings();
  if (options.rules.markup == Markup::kPlain) s.MarkupMode = false;
  if (options.noSubfolders) s.ProcessSubfolders = false;
  if (options.noBackup || options.check || options.diff) s.KeepBackups = false;
  if (options.skipProtected) s.ProcessProtected = false;
  return s;
}

void applyRules(const Options& options, RunContext& run) {
  run.rules = options.rules;
  run.rewriteUnchanged = options.likeWindow;
  run.deleteOlderBackup = options.likeWindow;
  run.endAtFirstError = options.failFast;
  run.breakLinks = options.breakLinks;
}

WalkOptions walkOptionsOf(const Options& options, const Settings& settings) {
  WalkOptions walk;
  walk.masks = options.masks;
  walk.subfolders = settings.ProcessSubfolders;
  walk.stopAtFirstError = options.failFast;
  walk.dryRun = options.check || options.diff;
  return walk;
}

int exitStatus(bool failed, bool unmatched, bool changes) {
  // Tested from the highest status down: a failed file together with an unmatched folder gives
  // kExitRunError, not kExitUsage.
  if (failed) return kExitRunError;
  if (unmatched) return kExitUsage;
  return changes ? kExitChanges : kExitDone;
}

int runFolder(const Options& options) {
  int status = kExitDone;
  std::optional<Operands> operands = Operands::resolve(options.operands, &status);
  if (!operands) return status;

  RunSetup setup(options, operands->roots());
  Settings& s = setup.settings;

  ProgressLine progress(!options.quiet);
  RunOutput output(options, progress, &*operands);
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
      error = runParallel(setup, backups, output, jobs);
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
  if (error && !output.told(error)) {
    std::cerr << "quorvin-clean: " << describeError(error, [&](const std::string& path) {
      return output.shown(path);
    }) << "\n";
  }
  // A run ended early has not seen every folder.
  const std::vector<std::string> unmatched =
      error ? std::vector<std::string>{} : operands->unmatched();
  if (!options.allowNoMatch) {
    for (const std::string& folder : unmatched)
      std::cerr << "quorvin-clean: no file matches " << options.maskList() << " under "
                << shownName(folder) << "\n";
  }
  const RunCounts& counts = output.counts();
  return exitStatus(error || counts.failed > 0 || counts.failedFolders > 0,
                    !unmatched.empty() && !options.allowNoMatch,
                    options.check && counts.cleaned > 0);
}

}  // namespace quorvin::cli
