#include "cli/folder_run.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/error_text.h"
#include "cli/progress_line.h"
#include "cli/run_output.h"
#include "engine/backup_list.h"
#include "engine/deferred_remover.h"
#include "engine/io_error.h"
#include "engine/rewriter.h"
#include "platform/paths.h"
#include "platform/places.h"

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

  // Starts a file the walk did not log through this view.
  void begin(std::string logLine) { insertLogLine(logLine); }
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

// True for the names the jobs' scratch and aside files take:
// "QUORVIN2.<digits>.TMP", "QUORVIN2.<digits>.OLD.TMP" and "QUORVIN2.OLD.TMP".
bool isJobScratchName(std::string_view name) {
  constexpr std::string_view kStem = "QUORVIN2.", kTmp = ".TMP", kOld = ".OLD";
  if (!name.starts_with(kStem) || !name.ends_with(kTmp)) return false;
  name = name.substr(kStem.size(), name.size() - kStem.size() - kTmp.size());
  if (name == "OLD") return true;
  if (name.ends_with(kOld)) name.remove_suffix(kOld.size());
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes from the folder base the scratch and aside files that the jobs of
// a run that died left there. Each folder is swept before any of its files
// is handed to a job, so none of these names is in use by this run; nor are
// they then listed as files to clean.
void removeJobLeftovers(const std::string& base) {
  platform::FileSystem& files = platform::fs();
  std::vector<platform::FolderEntry> entries;
  if (files.listFolder(base + "QUORVIN2.*.TMP", 63, &entries) != 0) return;
  for (const platform::FolderEntry& entry : entries) {
    if ((entry.attributes & platform::attr::kDirectory) || !isJobScratchName(entry.name)) continue;
    files.remove(base + entry.name);
  }
}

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
  if (!setup.dryRun) context.beforeFolder = removeJobLeftovers;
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
  if (!setup.dryRun) context.beforeFolder = removeJobLeftovers;
  try {
    clzml_(context, setup.state.RunFolder, setup.settings.ProcessSubfolders);
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (view.pending()) {
      FileOutcome outcome = view.take();
      markFailed(outcome, error);
      output.file(outcome.logLine, outcome.report);
    }
    return error;
  }
  return nullptr;
}

// -j N: the walk plans the files in walk order while N jobs clean them, each
// with its own scratch name, state and view; the output and the totals are
// put together in walk order.
class ParallelRun {
 public:
  ParallelRun(RunSetup& setup, BackupList& backups, RunOutput& output, unsigned jobs)
      : setup_(setup), backups_(backups), output_(output), jobs_(jobs) {}

  std::exception_ptr run() {
    std::vector<AppState> states(jobs_, AppState{});
    std::vector<std::thread> workers;
    for (unsigned k = 0; k < jobs_; ++k) {
      states[k].WindowsFolder = setup_.state.WindowsFolder;
      states[k].RunFolder = setup_.state.RunFolder;
      workers.emplace_back([this, k, &states] { work(k, states[k]); });
    }
    std::exception_ptr walkError = walk();
    for (std::thread& t : workers) t.join();
    std::lock_guard lock(mutex_);
    printReady();
    for (const AppState& s : states) {
      setup_.state.BytesBefore += s.BytesBefore;
      setup_.state.BytesAfter += s.BytesAfter;
    }
    return firstError_ ? firstError_ : walkError;
  }

 private:
  // How many files may be planned ahead of the first one not yet printed.
  static constexpr uint64_t kWindow = 4096;

  struct Planned {
    uint64_t seq;
    std::string base;
    platform::FolderEntry entry;
  };
  struct Stop {};

  std::exception_ptr walk() {
    CollectingView view(setup_.mask);
    AppState walkState;
    RunContext context{setup_.settings, walkState, view, backups_};
    if (!setup_.dryRun) context.beforeFolder = removeJobLeftovers;
    std::exception_ptr error;
    try {
      walkFiles(context, setup_.state.RunFolder, setup_.settings.ProcessSubfolders,
                [this](const std::string& base, const platform::FolderEntry& entry) {
                  std::unique_lock lock(mutex_);
                  space_.wait(lock, [&] { return stop_ || planned_ < printed_ + kWindow; });
                  if (stop_) throw Stop{};
                  queue_.push_back(Planned{planned_++, base, entry});
                  output_.found(planned_, false);
                  work_.notify_one();
                });
    } catch (const Stop&) {
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    walkDone_ = true;
    if (error) stop_ = true;
    output_.found(planned_, !stop_);
    work_.notify_all();
    return error;
  }

  void work(unsigned k, AppState& state) {
    CollectingView view(setup_.mask);
    DeferredRemover remover;  // done with before the job ends
    RunContext context{setup_.settings, state, view, backups_};
    context.scratchName = "QUORVIN2." + std::to_string(k) + ".TMP";
    context.dryRun = setup_.dryRun;
    context.lineEnds = setup_.lineEnds;
    context.remover = &remover;
    for (;;) {
      Planned item;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stop_ || walkDone_ || !queue_.empty(); });
        if (stop_ || queue_.empty()) return;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      view.begin(item.base + item.entry.name);
      std::exception_ptr error;
      try {
        cl(context, item.base, item.entry);
      } catch (...) {
        error = std::current_exception();
      }
      FileOutcome outcome = view.take();
      if (error) markFailed(outcome, error);
      std::lock_guard lock(mutex_);
      if (error) {
        stop_ = true;
        // The error of the file earliest in walk order is the one told.
        if (!firstError_ || item.seq < firstErrorSeq_) {
          firstError_ = error;
          firstErrorSeq_ = item.seq;
        }
        work_.notify_all();
        space_.notify_all();
      }
      done_.emplace(item.seq, std::move(outcome));
      printReady();
    }
  }

  // Prints the files done, in walk order, as far as there is no gap.
  void printReady() {
    bool moved = false;
    for (auto it = done_.begin(); it != done_.end() && it->first == printed_;
         it = done_.erase(it)) {
      output_.file(it->second.logLine, it->second.report);
      ++printed_;
      moved = true;
    }
    if (moved) space_.notify_one();
  }

  RunSetup& setup_;
  BackupList& backups_;
  RunOutput& output_;
  unsigned jobs_;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable space_;
  std::deque<Planned> queue_;
  std::map<uint64_t, FileOutcome> done_;
  uint64_t planned_ = 0;
  uint64_t printed_ = 0;
  bool walkDone_ = false;
  bool stop_ = false;
  std::exception_ptr firstError_;
  uint64_t firstErrorSeq_ = 0;
};

}  // namespace

unsigned coreCount() {
#ifndef _WIN32
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

int runFolder(const Options& options) {
  platform::FileSystem& files = platform::fs();
  if (!files.folderExists(options.folder)) {
    bool isFile = files.fileExists(options.folder);
    std::cerr << "quorvin-clean: " << (isFile ? "Not a folder: " : "Folder not found: ")
              << options.folder << "\n"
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
    unsigned jobs = options.jobs > 0 ? options.jobs : coreCount();
    if (jobs == 1)
      error = runSequential(setup, backups, output, progress.active());
    else
      error = ParallelRun(setup, backups, output, jobs).run();
    // Closed and kept, so that --remove-backups can delete this run's backups.
    backups.CloseBackupList();
  } catch (...) {
    if (!error) error = std::current_exception();
    try {
      backups.CloseBackupList();
    } catch (...) {
    }
  }

  output.totals(setup.state.BytesAfter, setup.state.BytesBefore);
  if (error) {
    std::cerr << "quorvin-clean: " << describeError(error) << "\n";
    return kExitRunError;
  }
  if (options.check && output.counts().cleaned > 0) return kExitChanges;
  return kExitDone;
}

}  // namespace quorvin::cli
