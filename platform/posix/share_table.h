#pragma once
// The process-wide record of the files this process holds open, with their
// access and sharing, so that opens, deletes and renames that Windows would
// refuse for sharing are refused here too.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace quorvin::platform::posix {

struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const FileKey&) const = default;
};

class ShareTable {
 public:
  static ShareTable& instance();

  // True when an open with this access and share may join the current holders.
  bool admits(FileKey key, unsigned access, unsigned share) const;
  // Records an open when admits() allows it; returns its ticket, or 0 on a conflict.
  uint64_t acquire(FileKey key, unsigned access, unsigned share);
  void release(FileKey key, uint64_t ticket);

  // Runs op unless one of the keys is held by an open that does not share
  // delete: then returns 32 without running it. While op runs, the keys are
  // marked: an acquire of one of them, or another whenDeletable, waits for
  // op to finish, as if op had run with the table locked. Other files are
  // opened and released meanwhile, so that a slow delete holds up no one else.
  int whenDeletable(const std::vector<FileKey>& keys, const std::function<int()>& op);
  // Runs op with the table locked and returns its result when this process
  // holds no file open and runs no whenDeletable op: nothing can then refuse
  // it, and no open comes between; false, without running it, otherwise.
  // For quick ops (a rename), which need no look at their files then.
  bool whenNothingHeld(const std::function<int()>& op, int* result);

 private:
  struct Holder {
    uint64_t ticket;
    unsigned access;
    unsigned share;
  };
  bool admitsLocked(FileKey key, unsigned access, unsigned share) const;
  bool marked(FileKey key) const;

  mutable std::mutex mutex_;
  std::condition_variable unmarked_;
  std::map<FileKey, std::vector<Holder>> holders_;
  std::vector<FileKey> marked_;  // the files of the whenDeletable ops running
  uint64_t nextTicket_ = 1;
};

}  // namespace quorvin::platform::posix
