#include "engine/deferred_remover.h"

#include <system_error>

namespace quorvin {

DeferredRemover::~DeferredRemover() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DeferredRemover::remove(std::string path) {
  hand(Delete{nullptr, std::move(path)});
}

void DeferredRemover::remove(std::shared_ptr<platform::Folder> folder, std::string name) {
  hand(Delete{std::move(folder), std::move(name)});
}

int DeferredRemover::run(const Delete& job) {
  return job.folder ? job.folder->removeOwn(job.name) : platform::fs().remove(job.name);
}

void DeferredRemover::hand(Delete job) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  if (!thread_.joinable() && !noThread_) {
    try {
      thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      noThread_ = true;
    }
  }
  if (noThread_) {
    lastResult_ = run(job);
    return;
  }
  pending_ = std::move(job);
  busy_ = true;
  lock.unlock();
  changed_.notify_all();
}

int DeferredRemover::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  return lastResult_;
}

void DeferredRemover::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || pending_.has_value(); });
    if (!pending_) return;
    Delete job = std::move(*pending_);
    pending_.reset();
    lock.unlock();
    const int rc = run(job);
    job.folder.reset();
    lock.lock();
    lastResult_ = rc;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace quorvin
