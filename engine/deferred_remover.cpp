#include "engine/deferred_remover.h"

#include <system_error>

namespace quorvin {

DeferredRemover::~DeferredRemover() {
  {
    std::unique_lock lock(mutex_);
    wakeForWaiter();
    waitUntil(lock, [this] { return !busy_ && pending_.empty(); });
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
  waitUntil(lock, [this] { return pending_.size() < kMostInHand; });
  pending_.push_back(std::move(job));
  const bool wake = idle_ && pending_.size() >= kWakeAt;
  lock.unlock();
  if (wake) changed_.notify_all();
}

int DeferredRemover::wait() {
  std::unique_lock lock(mutex_);
  wakeForWaiter();
  waitUntil(lock, [this] { return !busy_ && pending_.empty(); });
  return lastResult_;
}

// By name alone: two Folders may hold the same folder.
bool DeferredRemover::inHand(const std::string& name) const {
  auto matches = [&](const Delete& d) { return d.name == name; };
  // running_ keeps its name after its delete ends, so busy_ decides whether it counts; callers
  // hold mutex_.
  if (busy_ && matches(running_)) return true;
  for (const Delete& d : pending_) {
    if (matches(d)) return true;
  }
  return false;
}

void DeferredRemover::waitFor(const std::string& name) {
  std::unique_lock lock(mutex_);
  if (inHand(name)) wakeForWaiter();
  waitUntil(lock, [&] { return !inHand(name); });
}

void DeferredRemover::wakeForWaiter() {
  if (idle_ && !pending_.empty()) changed_.notify_all();
}

void DeferredRemover::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    idle_ = true;
    changed_.wait(lock, [this] { return stop_ || !pending_.empty(); });
    idle_ = false;
    if (pending_.empty()) return;
    running_ = std::move(pending_.front());
    pending_.pop_front();
    busy_ = true;
    bool wake = waiters_ > 0;  // room in hand
    lock.unlock();
    if (wake) changed_.notify_all();
    const int rc = run(running_);
    lock.lock();
    running_.folder.reset();
    lastResult_ = rc;
    busy_ = false;
    wake = waiters_ > 0;
    lock.unlock();
    if (wake) changed_.notify_all();
    lock.lock();
  }
}

}  // namespace quorvin
