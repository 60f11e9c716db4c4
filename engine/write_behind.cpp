#include "engine/write_behind.h"

#include <cstring>

namespace quorvin {

WriteBehind::WriteBehind(ByteSink& sink, size_t slots)
    : sink_(sink), slots_(slots < 2 ? 2 : slots), used_(slots_.size(), 0) {
  thread_ = std::thread([this] { writeOn(); });
}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::throwFailure() {
  if (failure_) std::rethrow_exception(failure_);
}

void WriteBehind::write(const char* bytes, size_t n) {
  if (n == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || filled_ < slots_.size(); });
  throwFailure();
  // The slot is the thread's no longer: filled_ < size and the thread takes
  // only filled slots.
  const size_t slot = next_;
  lock.unlock();
  std::vector<char>& buffer = slots_[slot];
  if (buffer.size() < n) buffer.resize(n);
  std::memcpy(buffer.data(), bytes, n);
  lock.lock();
  used_[slot] = n;
  next_ = (next_ + 1) % slots_.size();
  ++filled_;
  lock.unlock();
  changed_.notify_all();
}

void WriteBehind::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || (filled_ == 0 && !writing_); });
  throwFailure();
}

void WriteBehind::writeOn() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || filled_ > 0; });
    if (stop_) return;
    const size_t slot = (next_ + slots_.size() - filled_) % slots_.size();
    writing_ = true;
    lock.unlock();
    std::exception_ptr failed;
    try {
      sink_.write(slots_[slot].data(), used_[slot]);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    writing_ = false;
    --filled_;
    if (failed && !failure_) failure_ = failed;
    if (failure_) filled_ = 0;  // nothing after a failure reaches the sink
    changed_.notify_all();
  }
}

}  // namespace quorvin
