#pragma once
// A sink that writes on a thread of its own, so that writing the cleaned
// bytes overlaps cleaning the next ones.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/clean_output.h"

namespace quorvin {

class WriteBehind : public ByteSink {
 public:
  // Passes what it is given to sink, in order, holding up to `slots` blocks.
  explicit WriteBehind(ByteSink& sink, size_t slots = 4);
  // Stops the thread; blocks not yet written are dropped (finish first).
  ~WriteBehind() override;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Copies the bytes and returns; throws the sink's first failure, once
  // one has happened, and writes nothing after it.
  void write(const char* bytes, size_t n) override;
  // Returns once every byte given has reached the sink; throws the sink's
  // first failure.
  void finish();

 private:
  void writeOn();
  void throwFailure();

  ByteSink& sink_;
  std::vector<std::vector<char>> slots_;
  std::vector<size_t> used_;  // bytes in each slot
  size_t next_ = 0;           // the next slot to fill
  size_t filled_ = 0;         // slots waiting for the thread, from next_ - filled_ on
  bool writing_ = false;      // the thread is writing a slot
  bool stop_ = false;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace quorvin
