#include "engine/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace quorvin {

ReadAhead::ReadAhead(platform::File& in, size_t block, size_t slots)
    : in_(in), slots_(std::max<size_t>(slots, 2)), placed_(in.position(&given_)) {
  for (Slot& slot : slots_) slot.bytes.resize(std::max<size_t>(block, 1));
  start();
}

ReadAhead::~ReadAhead() {
  stop();
}

void ReadAhead::start() {
  first_ = filled_ = taken_ = 0;
  ended_ = stop_ = false;
  thread_ = std::thread([this] { readOn(); });
}

void ReadAhead::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

int ReadAhead::position(int64_t* out) {
  if (placed_ != 0) return placed_;
  *out = given_;
  return platform::err::kSuccess;
}

int ReadAhead::seek(int64_t offset) {
  if (placed_ != 0) return placed_;
  stop();
  const int rc = in_.seek(offset);
  if (rc == 0) given_ = offset;
  start();
  return rc;
}

int ReadAhead::read(char* buf, size_t n, size_t* got) {
  *got = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return filled_ > 0 || ended_; });
  if (filled_ == 0) return platform::err::kSuccess;  // the end
  Slot& slot = slots_[first_];
  lock.unlock();
  if (slot.rc != 0) return slot.rc;
  const size_t k = std::min(n, slot.used - taken_);
  std::memcpy(buf, slot.bytes.data() + taken_, k);
  taken_ += k;
  given_ += static_cast<int64_t>(k);
  *got = k;
  if (taken_ < slot.used) return platform::err::kSuccess;
  lock.lock();
  taken_ = 0;
  first_ = (first_ + 1) % slots_.size();
  --filled_;
  lock.unlock();
  changed_.notify_all();
  return platform::err::kSuccess;
}

void ReadAhead::readOn() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || filled_ < slots_.size(); });
    if (stop_) return;
    Slot& slot = slots_[(first_ + filled_) % slots_.size()];
    lock.unlock();
    size_t got = 0;
    slot.rc = in_.read(slot.bytes.data(), slot.bytes.size(), &got);
    slot.used = got;
    lock.lock();
    // A failure is handed on in its place; the end is an empty read.
    if (slot.rc != 0 || got > 0) ++filled_;
    if (slot.rc != 0 || got == 0) ended_ = true;
    changed_.notify_all();
    if (ended_) return;
  }
}

}  // namespace quorvin
