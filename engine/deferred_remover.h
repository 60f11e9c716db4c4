#pragma once
// Deletes files on a thread of its own, one at a time, so that what a delete
// costs (freeing the blocks of a file's last name, which some file systems
// wait on the disk for) is spent while the caller goes on with its work.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorvin {

class DeferredRemover {
 public:
  DeferredRemover() = default;
  // Finishes the delete in hand, then stops the thread.
  ~DeferredRemover();
  DeferredRemover(const DeferredRemover&) = delete;
  DeferredRemover& operator=(const DeferredRemover&) = delete;

  // Waits for the delete handed over before, then starts deleting path
  // through the platform layer.
  void remove(std::string path);
  // Waits until no delete is in hand; returns the platform's result of the
  // last one (0 when there was none).
  int wait();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> pending_;
  bool busy_ = false;
  bool stop_ = false;
  int lastResult_ = 0;
  std::thread thread_;  // started by the first remove
};

}  // namespace quorvin
