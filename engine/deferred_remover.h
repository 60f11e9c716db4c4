#pragma once
// Deletes files on a thread of its own, in the order handed over, so that
// what a delete costs (freeing the blocks of a file's last name, which some
// file systems wait on the disk for) is spent while the caller goes on with
// its work. Where no thread can be started, each delete is done at once.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/file_system.h"

namespace quorvin {

class DeferredRemover {
 public:
  DeferredRemover() = default;
  // Finishes the deletes in hand, then stops the thread.
  ~DeferredRemover();
  DeferredRemover(const DeferredRemover&) = delete;
  DeferredRemover& operator=(const DeferredRemover&) = delete;

  // Hands over the delete of path through the platform layer; waits only
  // while many deletes are in hand already.
  void remove(std::string path);
  // The same for a name of this run's in an open folder (Folder::removeOwn),
  // which stays open until the delete is done.
  void remove(std::shared_ptr<platform::Folder> folder, std::string name);
  // Waits until no delete is in hand; returns the platform's result of the
  // last one (0 when there was none).
  int wait();
  // Waits until no delete of name (in any folder) is in hand, so that the
  // name may be made again.
  void waitFor(const std::string& name);

 private:
  struct Delete {
    std::shared_ptr<platform::Folder> folder;  // null: name is a path
    std::string name;
  };
  static int run(const Delete& job);
  bool inHand(const std::string& name) const;
  void hand(Delete job);
  void work();
  // changed_.wait for a caller's thread, counted in waiters_.
  template <typename Predicate>
  void waitUntil(std::unique_lock<std::mutex>& lock, Predicate ready) {
    ++waiters_;
    changed_.wait(lock, ready);
    --waiters_;
  }

  // Wakes the idle thread for a caller about to wait on what is in hand
  // (under the lock).
  void wakeForWaiter();

  static constexpr size_t kMostInHand = 64;
  // The thread, idle, is woken once this many deletes are in hand, or when
  // a caller waits: one wake-up for several deletes.
  static constexpr size_t kWakeAt = 16;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Delete> pending_;
  Delete running_;  // the delete under way, while busy_
  bool busy_ = false;
  bool stop_ = false;
  bool noThread_ = false;  // a start failed: deletes are done at once
  // Who is woken: the thread only while it waits for work, the callers only
  // while some wait, so that a delete handed over to a busy thread costs no
  // wake-up.
  bool idle_ = false;
  int waiters_ = 0;
  int lastResult_ = 0;
  std::thread thread_;  // started by the first remove
};

}  // namespace quorvin
