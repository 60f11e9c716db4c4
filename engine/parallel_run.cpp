#include "engine/parallel_run.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "engine/deferred_remover.h"
#include "engine/io_error.h"
#include "engine/percent.h"

namespace quorvin {
namespace {

namespace pf = platform;

constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
// How many files may be planned ahead of the first one not yet told.
constexpr uint64_t kWindow = 4096;
// How many folders files may be planned in at once: each is held open.
constexpr size_t kFoldersAhead = 256;
// How many files, cleaned into their scratch files, may wait for their turn
// to be put in place: each holds a claim open.
constexpr size_t kMostWaiting = 128;
// The most files, and about the most bytes of their old content, put in
// place as one batch, whose records reach the disk at once: what a run
// killed meanwhile leaves as scratch.
constexpr size_t kBatchFiles = 64;
constexpr int64_t kBatchBytes = 8 << 20;

bool isDone(const FileReport& report) {
  return report.status == FileReport::Status::kCleaned ||
         report.status == FileReport::Status::kUnchanged;
}

void markFailed(FileReport& report, std::exception_ptr error) {
  report.status = FileReport::Status::kFailed;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    report.reason = e.what();
  }
  report.error = error;
}

// What the rewriter shows while a job reads a file: nothing of it is told.
class JobView : public RunView {
 public:
  void setProgress(int) override {}
  void showNotice() override {}
  void setTotals(const std::string&) override {}
  void insertLogLine(const std::string&) override {}
};

// The rules of the run that a job's or the walk's context follows too.
void copyRules(const RunContext& from, RunContext& to) {
  to.rules = from.rules;
  to.rewriteUnchanged = from.rewriteUnchanged;
  to.deleteOlderBackup = from.deleteOlderBackup;
  to.endAtFirstError = from.endAtFirstError;
  to.breakLinks = from.breakLinks;
}

// One job: what its rewrites use, living as long as the run, since a file
// it cleaned may be put in place by another job later.
struct Job {
  Job(RunContext& run, unsigned k) : context{run.settings, state, view, run.backups} {
    state.WindowsFolder = run.state.WindowsFolder;
    state.RunFolder = run.state.RunFolder;
    context.scratchName = jobScratchName(k);
    context.dryRun = run.dryRun;
    context.remover = &remover;
    context.foundSeveralNames = &severalNames;
    copyRules(run, context);
  }
  bool severalNames = false;
  AppState state;
  JobView view;
  DeferredRemover remover;
  RunContext context;
};

// One job on the calling thread: each file cleaned into its scratch file in
// walk order, and the files put in place in batches (see kBatchFiles), after
// the records of their backups reached the disk together. The view hears of
// each file once it is put in place.
class BatchedRun {
 public:
  explicit BatchedRun(RunContext& run) : run_(run), scratchName_(run.scratchName) {}
  ~BatchedRun() { run_.scratchName = scratchName_; }
  BatchedRun(const BatchedRun&) = delete;
  BatchedRun& operator=(const BatchedRun&) = delete;

  void clean(const WalkOptions& walk, const std::vector<WalkRoot>& roots) {
    try {
      walkFolders(
          walk, roots,
          [this](const std::shared_ptr<pf::Folder>& folder,
                 const std::vector<pf::FolderEntry>& files) {
            for (const pf::FolderEntry& entry : files) take(folder, entry);
          },
          [this](const std::string& base, std::exception_ptr error) {
            putInPlace();
            run_.view.folderFailed(base, error);
          });
    } catch (...) {
      // The files before the folder that ended the run are done.
      putInPlace();
      throw;
    }
    putInPlace();
  }

 private:
  struct Pending {
    Prepared rewrite;
    FileReport report;
    const pf::Folder* folder = nullptr;
    std::string key;  // the file's name as names compare
  };

  void take(const std::shared_ptr<pf::Folder>& folder, const pf::FolderEntry& entry) {
    // A backup whose file is in the batch is looked at once that one is done.
    const std::string key = pf::fileNameKey(entry.name);
    const std::string suffix = pf::fileNameKey(kBackupSuffix);
    for (const Pending& file : batch_) {
      if (file.folder == folder.get() && key == file.key + suffix) {
        putInPlace();
        break;
      }
    }
    bool severalNames = false;
    add(folder, entry, &severalNames);
    if (severalNames) {
      // Read once the files before it are in place, and put in place before
      // the next file is read, which may be another of its names.
      batch_.pop_back();
      putInPlace();
      add(folder, entry, nullptr);
      putInPlace();
      return;
    }
    if (batch_.size() >= kBatchFiles || bytes_ >= kBatchBytes) putInPlace();
  }

  // Cleans the file into its scratch file, at the end of the batch; with
  // severalNames, stops at a file with several names and sets it, as
  // RunContext::foundSeveralNames does.
  void add(const std::shared_ptr<pf::Folder>& folder, const pf::FolderEntry& entry,
           bool* severalNames) {
    Pending& file = batch_.emplace_back();
    file.folder = folder.get();
    file.key = pf::fileNameKey(entry.name);
    file.report.path = folder->path() + entry.name;
    run_.scratchName = jobScratchName(static_cast<unsigned>(next_++));
    bool* const caller = run_.foundSeveralNames;
    run_.foundSeveralNames = severalNames;
    std::exception_ptr error;
    try {
      file.rewrite = prepareRewrite(run_, folder, entry, file.report);
    } catch (const std::exception&) {
      error = std::current_exception();
      markFailed(file.report, error);
    }
    run_.foundSeveralNames = caller;
    bytes_ += file.report.bytesBefore;
    if (error && endsTheRun(run_, error)) {
      putInPlace();
      std::rethrow_exception(error);
    }
  }

  // The batch put in place and told, in walk order; throws the error that
  // ends the run, the files after it left as they were.
  void putInPlace() {
    std::vector<Pending> batch = std::move(batch_);
    batch_.clear();
    bytes_ = 0;
    std::vector<PreparedRewrite*> rewrites;
    for (size_t i = 0; i < batch.size(); ++i) {
      Pending& file = batch[i];
      if (!file.rewrite) continue;
      try {
        syncCleaned(*file.rewrite);
        rewrites.push_back(file.rewrite.get());
      } catch (const std::exception&) {
        markFailed(file.report, std::current_exception());
        file.rewrite.reset();
        // The files after one that ends the run stay as they were.
        if (endsTheRun(run_, file.report.error)) batch.resize(i + 1);
      }
    }
    std::exception_ptr recordError;
    try {
      recordBackups(rewrites);
    } catch (const std::exception&) {
      recordError = std::current_exception();
    }
    for (Pending& file : batch) {
      std::exception_ptr error = file.report.error;
      if (file.rewrite) {
        try {
          if (recordError) std::rethrow_exception(recordError);
          commitRewrite(*file.rewrite, file.report);
        } catch (const std::exception&) {
          error = std::current_exception();
          markFailed(file.report, error);
        }
        file.rewrite.reset();
      }
      tell(file.report);
      if (error && endsTheRun(run_, error)) std::rethrow_exception(error);
    }
  }

  void tell(const FileReport& report) {
    run_.view.insertLogLine(report.path);
    if (report.status == FileReport::Status::kPassedOver) run_.view.showNotice();
    if (isDone(report)) {
      run_.state.BytesBefore += report.bytesBefore;
      run_.state.BytesAfter += report.bytesAfter;
      run_.view.setTotals(totalsText(run_.state.BytesAfter, run_.state.BytesBefore));
    }
    run_.view.fileDone(report);
  }

  RunContext& run_;
  const std::string scratchName_;
  std::vector<Pending> batch_;
  int64_t bytes_ = 0;
  uint64_t next_ = 0;
};

// The jobs clean files in any order, each into a scratch file of its own
// name (the file's number in the run), and a file is put in place only when
// every file before it in walk order is done: by whichever job finds it is
// its turn, one file after another, while the other jobs go on cleaning.
class ParallelRun {
 public:
  ParallelRun(RunContext& run, const ParallelOptions& options) : run_(run), options_(options) {}

  void clean(const WalkOptions& walkOptions, const std::vector<WalkRoot>& roots) {
    const unsigned jobs = startJobs();
    if (jobs == 0) {
      cleanRoots(run_, walkOptions, roots);
      return;
    }
    std::exception_ptr walkError = walk(walkOptions, roots);
    for (std::thread& t : workers_) t.join();
    putInPlace(*jobs_[0]);
    std::lock_guard lock(mutex_);
    waiting_.clear();
    tellDoneInOrder();
    run_.state.BytesBefore += bytesBefore_;
    run_.state.BytesAfter += bytesAfter_;
    if (firstError_) std::rethrow_exception(firstError_);
    if (walkError) std::rethrow_exception(walkError);
  }

 private:
  struct Item {
    uint64_t seq = 0;
    uint64_t after = kNone;  // the file whose cleaning replaces this one, in the same folder
    std::shared_ptr<pf::Folder> folder;
    pf::FolderEntry entry;
  };
  // A file cleaned into its scratch file, waiting for its turn.
  struct Waiting {
    Prepared rewrite;
    FileReport report;
    const pf::Folder* folder;
  };

  // Starts the jobs; returns how many run (0: the caller cleans alone).
  unsigned startJobs() {
    const unsigned wanted = options_.jobs;
    for (unsigned k = 0; k < wanted; ++k) jobs_.push_back(std::make_unique<Job>(run_, k));
    for (unsigned k = 0; k < wanted; ++k) {
      try {
        auto work = [this, k] { this->work(*jobs_[k]); };
        workers_.push_back(options_.startThread ? options_.startThread(work) : std::thread(work));
      } catch (const std::system_error&) {
        break;
      }
    }
    const unsigned started = static_cast<unsigned>(workers_.size());
    if (started < wanted) {
      const unsigned jobs = started == 0 ? 1 : started;
      std::lock_guard lock(mutex_);
      run_.view.warning("only " + std::to_string(jobs) + " of " + std::to_string(wanted) +
                        (wanted == 1 ? " job" : " jobs") + " could be started");
    }
    return started;
  }

  std::exception_ptr walk(const WalkOptions& walkOptions, const std::vector<WalkRoot>& roots) {
    std::exception_ptr error;
    try {
      walkFolders(
          walkOptions, roots,
          [this](const std::shared_ptr<pf::Folder>& dir,
                 const std::vector<pf::FolderEntry>& files) { plan(dir, files); },
          [this](const std::string& base, std::exception_ptr failure) {
            planFailure(base, failure);
          });
    } catch (const Stopped&) {
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    walkDone_ = true;
    run_.view.filesFound(found_, stopAt_ == kNone);
    work_.notify_all();
    return error;
  }

  // Thrown to the walk when the run ended at an earlier file.
  struct Stopped {};

  // Queues the files of one folder in listing order, each backup after the
  // file whose cleaning replaces it.
  void plan(const std::shared_ptr<pf::Folder>& folder, const std::vector<pf::FolderEntry>& files) {
    if (files.empty()) return;
    std::vector<Item> items;
    std::map<std::string, size_t> byKey;
    const std::string suffix = pf::fileNameKey(kBackupSuffix);
    uint64_t first;
    {
      std::lock_guard lock(mutex_);
      first = nextSeq_;
      nextSeq_ += files.size();
    }
    for (const pf::FolderEntry& entry : files) {
      Item item{first + items.size(), kNone, folder, entry};
      const std::string key = pf::fileNameKey(entry.name);
      if (key.ends_with(suffix)) {
        auto found = byKey.find(key.substr(0, key.size() - suffix.size()));
        if (found != byKey.end()) item.after = items[found->second].seq;
      }
      byKey[key] = items.size();
      items.push_back(std::move(item));
    }
    std::set<uint64_t> replaced;
    for (const Item& item : items) {
      if (item.after != kNone) replaced.insert(item.after);
    }

    for (Item& item : items) {
      std::unique_lock lock(mutex_);
      space_.wait(lock, [&] {
        return item.seq > stopAt_ ||
               (item.seq < told_ + kWindow &&
                (inFlight_.size() < kFoldersAhead || inFlight_.count(folder.get())));
      });
      if (item.seq > stopAt_) throw Stopped{};
      if (replaced.count(item.seq)) blockers_.insert(item.seq);
      ++inFlight_[folder.get()];
      queue_.push_back(std::move(item));
      run_.view.filesFound(++found_, false);
      work_.notify_one();
    }
  }

  // A folder that failed, told in its place among the files.
  void planFailure(const std::string& base, std::exception_ptr error) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return nextSeq_ > stopAt_ || nextSeq_ < told_ + kWindow; });
    const uint64_t seq = nextSeq_++;
    if (seq > stopAt_) throw Stopped{};
    FileReport report;
    report.path = base;
    report.status = FileReport::Status::kFailed;
    report.error = error;
    folders_.insert(seq);
    done_.emplace(seq, std::move(report));
    tellDoneInOrder();
  }

  // The first file of the queue that may start now; queue_.end() if none.
  std::deque<Item>::iterator ready() {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->after == kNone || !blockers_.count(it->after)) return it;
    }
    return queue_.end();
  }

  void work(Job& job) {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        std::deque<Item>::iterator it;
        work_.wait(lock, [&] {
          dropStopped();
          if (alone_) return false;
          it = ready();
          return it != queue_.end() || (queue_.empty() && walkDone_);
        });
        if (it == queue_.end()) return;
        item = std::move(*it);
        queue_.erase(it);
        ++preparing_;
      }
      // Names made afresh for every file: a file waiting for its turn keeps its own.
      job.context.scratchName = jobScratchName(static_cast<unsigned>(item.seq));
      FileReport report;
      report.path = item.folder->path() + item.entry.name;
      std::exception_ptr error;
      Prepared rewrite;
      job.severalNames = false;
      bool atItsTurn = false;
      try {
        rewrite = prepareRewrite(job.context, item.folder, item.entry, report);
        atItsTurn = job.severalNames;
        // On the disk here, where the jobs wait for their files side by side.
        if (rewrite) syncCleaned(*rewrite);
      } catch (const std::exception& e) {
        // Refused by a handle of another job on the same file, through
        // another of its names: tried again alone.
        const auto* io = dynamic_cast<const IoError*>(&e);
        atItsTurn = io && io->code() == pf::err::kSharingViolation;
        report.status = FileReport::Status::kFailed;
        report.reason = e.what();
        error = std::current_exception();
        report.error = error;
        rewrite.reset();
      }
      {
        std::unique_lock lock(mutex_);
        if (--preparing_ == 0) idle_.notify_all();
        if (atItsTurn) {
          const uint64_t seq = item.seq;
          atItsTurn_.emplace(seq, std::move(item));
          lock.unlock();
          putInPlace(job);
          continue;
        }
      }
      const pf::Folder* folder = item.folder.get();
      item.folder.reset();
      {
        std::unique_lock lock(mutex_);
        if (rewrite) {
          // Few enough wait, or it is this one's turn.
          space_.wait(lock, [&] {
            return waiting_.size() < kMostWaiting || told_ == item.seq || item.seq > stopAt_;
          });
          waiting_.emplace(item.seq, Waiting{std::move(rewrite), std::move(report), folder});
        } else {
          record(lock, item.seq, folder, std::move(report), error);
        }
      }
      putInPlace(job);
    }
  }

  // Records what became of a file (under the lock), and tells the files
  // done as far as there is no gap.
  void record(std::unique_lock<std::mutex>&, uint64_t seq, const pf::Folder* folder,
              FileReport report, std::exception_ptr error) {
    if (finish(folder, seq)) work_.notify_all();
    if (error && endsTheRun(run_, error)) stopAt(seq, error);
    done_.emplace(seq, std::move(report));
    tellDoneInOrder();
    if (queue_.empty() && walkDone_) work_.notify_all();
  }

  // Puts in place, one after another, the waiting files whose turn has come,
  // in batches whose records reach the disk together, unless another job is
  // at it already; a file left for its turn is cleaned there whole by job,
  // while no other job cleans anything.
  void putInPlace(Job& job) {
    std::unique_lock lock(mutex_);
    if (placing_) return;
    placing_ = true;
    for (;;) {
      dropStopped();
      if (auto alone = atItsTurn_.find(told_); alone != atItsTurn_.end()) {
        Item item = std::move(alone->second);
        atItsTurn_.erase(alone);
        alone_ = true;
        idle_.wait(lock, [&] { return preparing_ == 0; });
        lock.unlock();
        FileReport report;
        std::exception_ptr error = cleanAlone(job, item, report);
        const pf::Folder* folder = item.folder.get();
        item.folder.reset();
        lock.lock();
        alone_ = false;
        work_.notify_all();
        record(lock, item.seq, folder, std::move(report), error);
        continue;
      }
      std::vector<std::pair<uint64_t, Waiting>> batch = takeBatch();
      if (batch.empty()) break;
      space_.notify_all();
      lock.unlock();
      std::vector<PreparedRewrite*> rewrites;
      for (auto& [seq, file] : batch) {
        try {
          syncCleaned(*file.rewrite);
          rewrites.push_back(file.rewrite.get());
        } catch (const std::exception&) {
          markFailed(file.report, std::current_exception());
          file.rewrite.reset();
        }
      }
      std::exception_ptr recordError;
      try {
        recordBackups(rewrites);
      } catch (const std::exception&) {
        recordError = std::current_exception();
      }
      for (auto& [seq, file] : batch) {
        lock.lock();
        const bool stopped = seq > stopAt_;
        if (stopped) finish(file.folder, seq);
        lock.unlock();
        std::exception_ptr error = file.report.error;
        if (!stopped && file.rewrite) {
          try {
            if (recordError) std::rethrow_exception(recordError);
            commitRewrite(*file.rewrite, file.report);
          } catch (const std::exception&) {
            error = std::current_exception();
            markFailed(file.report, error);
          }
        }
        file.rewrite.reset();
        if (stopped) continue;
        lock.lock();
        record(lock, seq, file.folder, std::move(file.report), error);
        lock.unlock();
      }
      lock.lock();
    }
    placing_ = false;
  }

  // The waiting files from the next to tell on, past those done already,
  // as far as none is missing (under the lock).
  std::vector<std::pair<uint64_t, Waiting>> takeBatch() {
    std::vector<std::pair<uint64_t, Waiting>> batch;
    int64_t bytes = 0;
    for (uint64_t seq = told_; batch.size() < kBatchFiles && bytes < kBatchBytes && seq <= stopAt_;
         ++seq) {
      auto it = waiting_.find(seq);
      if (it == waiting_.end()) {
        if (done_.count(seq)) continue;
        break;
      }
      bytes += it->second.report.bytesBefore;
      batch.emplace_back(seq, std::move(it->second));
      waiting_.erase(it);
    }
    return batch;
  }

  // Cleans a file left for its turn, start to end, as one job alone would.
  std::exception_ptr cleanAlone(Job& job, const Item& item, FileReport& report) {
    job.context.scratchName = jobScratchName(static_cast<unsigned>(item.seq));
    job.context.foundSeveralNames = nullptr;
    report.path = item.folder->path() + item.entry.name;
    std::exception_ptr error;
    try {
      Prepared rewrite = prepareRewrite(job.context, item.folder, item.entry, report);
      if (rewrite) commitRewrite(*rewrite, report);
    } catch (const std::exception& e) {
      report.status = FileReport::Status::kFailed;
      report.reason = e.what();
      error = std::current_exception();
      report.error = error;
    }
    job.context.foundSeveralNames = &job.severalNames;
    return error;
  }

  // The run ends at seq: nothing after it is done or told.
  void stopAt(uint64_t seq, std::exception_ptr error) {
    if (seq >= stopAt_) return;
    stopAt_ = seq;
    firstError_ = error;
    space_.notify_all();
    work_.notify_all();
  }

  // Lets go of the files after the one the run ended at: they stay as they were.
  void dropStopped() {
    if (stopAt_ == kNone) return;
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->seq > stopAt_) {
        finish(it->folder.get(), it->seq);
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = waiting_.upper_bound(stopAt_); it != waiting_.end();) {
      finish(it->second.folder, it->first);
      it = waiting_.erase(it);
    }
    for (auto it = atItsTurn_.upper_bound(stopAt_); it != atItsTurn_.end();) {
      finish(it->second.folder.get(), it->first);
      it = atItsTurn_.erase(it);
    }
  }

  // Returns true when a file waited for this one.
  bool finish(const pf::Folder* folder, uint64_t seq) {
    auto it = inFlight_.find(folder);
    if (it != inFlight_.end() && --it->second == 0) {
      inFlight_.erase(it);
      space_.notify_all();
    }
    return blockers_.erase(seq) > 0;
  }

  // Tells the files done, in walk order, as far as there is no gap.
  void tellDoneInOrder() {
    bool moved = false;
    for (auto it = done_.begin(); it != done_.end() && it->first == told_ && told_ <= stopAt_;
         it = done_.erase(it)) {
      const FileReport& report = it->second;
      if (report.status == FileReport::Status::kCleaned ||
          report.status == FileReport::Status::kUnchanged) {
        bytesBefore_ += report.bytesBefore;
        bytesAfter_ += report.bytesAfter;
      }
      try {
        if (folders_.erase(it->first)) {
          run_.view.folderFailed(report.path, report.error);
        } else {
          if (report.status == FileReport::Status::kPassedOver) run_.view.showNotice();
          run_.view.insertLogLine(report.path);
          run_.view.fileDone(report);
        }
      } catch (...) {
        stopAt(told_, std::current_exception());
      }
      ++told_;
      moved = true;
    }
    if (moved) space_.notify_all();
  }

  RunContext& run_;
  const ParallelOptions& options_;
  std::vector<std::unique_ptr<Job>> jobs_;  // outlive the threads, and what waits
  std::vector<std::thread> workers_;

  std::mutex mutex_;
  std::condition_variable work_;   // the queue, a file done, or the walk's end
  std::condition_variable space_;  // room to plan or to wait, or a file told
  std::deque<Item> queue_;
  std::set<uint64_t> blockers_;  // files planned that a later file must wait for
  std::map<const pf::Folder*, size_t> inFlight_;
  std::map<uint64_t, Waiting> waiting_;  // cleaned, by file, until their turn
  bool placing_ = false;                 // a job puts waiting files in place
  std::map<uint64_t, Item> atItsTurn_;   // files to be cleaned alone, at their turn
  bool alone_ = false;                   // one of them is being cleaned: no job starts a file
  unsigned preparing_ = 0;               // jobs cleaning a file into its scratch file
  std::condition_variable idle_;         // preparing_ fell to 0
  std::map<uint64_t, FileReport> done_;
  std::set<uint64_t> folders_;  // of done_, the folders that failed
  uint64_t nextSeq_ = 0;
  uint64_t found_ = 0;
  uint64_t told_ = 0;
  uint64_t stopAt_ = kNone;
  bool walkDone_ = false;
  std::exception_ptr firstError_;
  int64_t bytesBefore_ = 0;
  int64_t bytesAfter_ = 0;
};

}  // namespace

void cleanInBatches(RunContext& run, const WalkOptions& walk, const std::vector<WalkRoot>& roots) {
  BatchedRun(run).clean(walk, roots);
}

void cleanInParallel(RunContext& run, const WalkOptions& walk, const std::vector<WalkRoot>& roots,
                     const ParallelOptions& options) {
  if (options.jobs <= 1) {
    cleanInBatches(run, walk, roots);
    return;
  }
  ParallelRun(run, options).clean(walk, roots);
}

void cleanInParallel(RunContext& run, const WalkOptions& walk, const std::string& folder,
                     const ParallelOptions& options) {
  cleanInParallel(run, walk, std::vector<WalkRoot>{{folder, false}}, options);
}

}  // namespace quorvin
