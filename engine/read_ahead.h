#pragma once
// An input read on a thread of its own, so that reading the next bytes
// overlaps cleaning the last ones. For an input that may wait for a
// producer (a pipe, a terminal), only where nothing else can fail first:
// destroying it waits for the read in progress.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_system.h"

namespace quorvin {

class ReadAhead : public platform::File {
 public:
  // Reads in by blocks of `block` bytes, holding up to `slots` of them.
  explicit ReadAhead(platform::File& in, size_t block = 256 * 1024, size_t slots = 4);
  // Stops the thread after the read it is in.
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next bytes in order; 0 at the end; a failed read of in fails here,
  // in its place.
  int read(char* buf, size_t n, size_t* got) override;
  int write(const char*, size_t) override { return platform::err::kAccessDenied; }
  int size(int64_t* out) override { return in_.size(out); }
  int close() override { return platform::err::kSuccess; }
  // The place of the next byte read() gives, where in has places.
  int position(int64_t* out) override;
  // Drops what was read ahead and reads on from offset.
  int seek(int64_t offset) override;

 private:
  void start();
  void stop();
  void readOn();

  struct Slot {
    std::vector<char> bytes;
    size_t used = 0;
    int rc = 0;  // the read's failure, or 0
  };
  platform::File& in_;
  std::vector<Slot> slots_;
  size_t first_ = 0;    // the slot read() takes from
  size_t filled_ = 0;   // slots read, from first_ on
  size_t taken_ = 0;    // bytes of slot first_ already given
  bool ended_ = false;  // the thread has read the end or a failure
  bool stop_ = false;
  int placed_;         // in_.position's answer at the start
  int64_t given_ = 0;  // the place of the next byte given
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace quorvin
