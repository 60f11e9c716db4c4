#pragma once
// Deletes files on a thread of its own, one at a time, so that what a delete
// costs (freeing the blocks of a file's last name, which some file systems
// wait on the disk for) is spent while the caller goes on with its work.
// Where no thread can be started, each delete is done at once instead.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_system.h"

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
  // The same for a name of this run's in an open folder (Folder::removeOwn),
  // which stays open until the delete is done.
  void remove(std::shared_ptr<platform::Folder> folder, std::string name);
  // Waits until no delete is in hand; returns the platform's result of the
  // last one (0 when there was none).
  int wait();

 private:
  struct Delete {
    std::shared_ptr<platform::Folder> folder;  // null: name is a path
    std::string name;
  };
  static int run(const Delete& job);
  void hand(Delete job);
  void work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Delete> pending_;
  bool busy_ = false;
  bool stop_ = false;
  bool noThread_ = false;  // a start failed: deletes are done at once
  int lastResult_ = 0;
  std::thread thread_;  // started by the first remove
};

}  // namespace quorvin
