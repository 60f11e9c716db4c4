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
#include "engine/percent.h"

namespace quorvin {
namespace {

namespace pf = platform;

constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
// How many files may be planned ahead of the first one not yet told.
constexpr uint64_t kWindow = 4096;
// How many folders files may be planned in at once: each is held open.
constexpr size_t kFoldersAhead = 256;

// Thrown by a file's turn when the run ended at an earlier file.
struct Stopped {};

// What a job's rewriter tells about the file in hand.
class JobView : public RunView {
 public:
  void setProgress(int) override {}
  void showNotice() override {}
  void setTotals(const std::string&) override {}
  void insertLogLine(const std::string&) override {}
  std::string fileMask() override { return {}; }
  void fileDone(const FileReport& report) override { report_ = report; }

  FileReport take() { return std::move(report_); }

 private:
  FileReport report_;
};

// The walk's view: the caller's mask, read under the run's lock.
class WalkView : public RunView {
 public:
  WalkView(RunView& inner, std::mutex& mutex) : inner_(inner), mutex_(mutex) {}
  void setProgress(int) override {}
  void showNotice() override {}
  void setTotals(const std::string&) override {}
  void insertLogLine(const std::string&) override {}
  std::string fileMask() override {
    std::lock_guard lock(mutex_);
    return inner_.fileMask();
  }

 private:
  RunView& inner_;
  std::mutex& mutex_;
};

class ParallelRun {
 public:
  ParallelRun(RunContext& run, const ParallelOptions& options) : run_(run), options_(options) {}

  void clean(const std::string& folder, bool descend) {
    const unsigned jobs = startJobs();
    if (jobs == 0) {
      clzml_(run_, folder, descend);
      return;
    }
    std::exception_ptr walkError = walk(folder, descend);
    for (std::thread& t : workers_) t.join();
    std::lock_guard lock(mutex_);
    printReady();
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

  // Starts the jobs; returns how many run (0: the caller cleans alone).
  unsigned startJobs() {
    const unsigned wanted = options_.jobs;
    for (unsigned k = 0; k < wanted; ++k) {
      try {
        auto work = [this, k] { this->work(k); };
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

  std::exception_ptr walk(const std::string& folder, bool descend) {
    WalkView view(run_.view, mutex_);
    RunContext context{run_.settings, run_.state, view, run_.backups};
    context.dryRun = run_.dryRun;
    context.lineEnds = run_.lineEnds;
    context.beforeFolder = run_.beforeFolder;
    std::exception_ptr error;
    try {
      walkFolders(context, folder, descend,
                  [this](const std::shared_ptr<pf::Folder>& dir,
                         const std::vector<pf::FolderEntry>& files) { plan(dir, files); });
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

  // The first file of the queue that may start now; queue_.end() if none.
  std::deque<Item>::iterator ready() {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->after == kNone || !blockers_.count(it->after)) return it;
    }
    return queue_.end();
  }

  void work(unsigned k) {
    AppState state;
    state.WindowsFolder = run_.state.WindowsFolder;
    state.RunFolder = run_.state.RunFolder;
    JobView view;
    DeferredRemover remover;  // done with before the job ends
    RunContext context{run_.settings, state, view, run_.backups};
    context.scratchName = jobScratchName(k);
    context.dryRun = run_.dryRun;
    context.lineEnds = run_.lineEnds;
    context.remover = &remover;
    uint64_t seq = 0;
    context.beforeChange = [this, &seq] { awaitTurn(seq); };
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        std::deque<Item>::iterator it;
        work_.wait(lock, [&] {
          dropStopped();
          it = ready();
          return it != queue_.end() || (queue_.empty() && walkDone_);
        });
        if (it == queue_.end()) return;
        item = std::move(*it);
        queue_.erase(it);
      }
      seq = item.seq;
      std::exception_ptr error;
      bool stopped = false;
      try {
        cl(context, item.folder, item.entry);
      } catch (const Stopped&) {
        stopped = true;
      } catch (...) {
        error = std::current_exception();
      }
      FileReport report = view.take();
      const pf::Folder* folder = item.folder.get();
      item.folder.reset();
      std::lock_guard lock(mutex_);
      finish(folder, seq);
      if (!stopped) {
        if (error) stopAt(seq, error);
        done_.emplace(seq, std::move(report));
        printReady();
      }
      work_.notify_all();
      space_.notify_all();
    }
  }

  // Waits until every file before seq in walk order is done.
  void awaitTurn(uint64_t seq) {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return told_ == seq || seq > stopAt_; });
    if (seq > stopAt_) throw Stopped{};
  }

  // The run ends at seq: nothing after it is done or told.
  void stopAt(uint64_t seq, std::exception_ptr error) {
    if (seq >= stopAt_) return;
    stopAt_ = seq;
    firstError_ = error;
    turn_.notify_all();
    space_.notify_all();
    work_.notify_all();
  }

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
  }

  void finish(const pf::Folder* folder, uint64_t seq) {
    auto it = inFlight_.find(folder);
    if (it != inFlight_.end() && --it->second == 0) inFlight_.erase(it);
    blockers_.erase(seq);
  }

  // Tells the files done, in walk order, as far as there is no gap.
  void printReady() {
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
        run_.view.insertLogLine(report.path);
        run_.view.fileDone(report);
      } catch (...) {
        stopAt(told_, std::current_exception());
      }
      ++told_;
      moved = true;
    }
    if (moved) {
      turn_.notify_all();
      space_.notify_all();
    }
  }

  RunContext& run_;
  const ParallelOptions& options_;
  std::vector<std::thread> workers_;

  std::mutex mutex_;
  std::condition_variable work_;   // the queue, a file done, or the walk's end
  std::condition_variable space_;  // room to plan
  std::condition_variable turn_;   // a file told
  std::deque<Item> queue_;
  std::set<uint64_t> blockers_;  // files planned that a later file must wait for
  std::map<const pf::Folder*, size_t> inFlight_;
  std::map<uint64_t, FileReport> done_;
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

void cleanInParallel(RunContext& run, const std::string& folder, bool descend,
                     const ParallelOptions& options) {
  if (options.jobs <= 1) {
    clzml_(run, folder, descend);
    return;
  }
  ParallelRun(run, options).clean(folder, descend);
}

}  // namespace quorvin
