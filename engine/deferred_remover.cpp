#include "engine/deferred_remover.h"

#include "platform/file_system.h"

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
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  pending_ = std::move(path);
  busy_ = true;
  if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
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
    const std::string path = std::move(*pending_);
    pending_.reset();
    lock.unlock();
    const int rc = platform::fs().remove(path);
    lock.lock();
    lastResult_ = rc;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace quorvin
