/*
 * Callers queue deletes under one mutex, and a single worker takes them from the front and runs
 * them with the mutex released. One condition variable serves the waits for work, room, idleness
 * and a name, so changes are announced with notify_all. Only the latest delete's result is kept.
 */
#include "engine/deferred_remover.h"

#include <system_error>

namespace quorvin {

DeferredRemover::~DeferredRemover() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_ && pending_.empty(); });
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
  // The delete under way has left the queue, so 64 waiting plus one running can be in hand before
  // a caller blocks.
  changed_.wait(lock, [this] { return pending_.size() < kMostInHand; });
  pending_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
}

int DeferredRemover::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_ && pending_.empty(); });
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
  changed_.wait(lock, [&] { return !inHand(name); });
}

void DeferredRemover::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !pending_.empty(); });
    if (pending_.empty()) return;
    running_ = std::move(pending_.front());
    pending_.pop_front();
    // Set under the same lock as the pop, so no waiter finds the job in neither place.
    busy_ = true;
    lock.unlock();
    changed_.notify_all();  // room in hand
    const int rc = run(running_);
    lock.lock();
    // Released before busy_ falls, so once wait() returns this job no longer holds its folder
    // open.
    running_.folder.reset();
    lastResult_ = rc;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace quorvin
