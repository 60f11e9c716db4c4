#include "platform/posix/share_table.h"

#include <algorithm>

#include "platform/file_system.h"

namespace quorvin::platform::posix {

ShareTable& ShareTable::instance() {
  static ShareTable* table = new ShareTable;  // outlives every static File
  return *table;
}

bool ShareTable::admitsLocked(FileKey key, unsigned access, unsigned share) const {
  auto it = holders_.find(key);
  if (it == holders_.end()) return true;
  for (const Holder& h : it->second) {
    if ((access & kRead) && !(h.share & kShareRead)) return false;
    if ((access & kWrite) && !(h.share & kShareWrite)) return false;
    if ((h.access & kRead) && !(share & kShareRead)) return false;
    if ((h.access & kWrite) && !(share & kShareWrite)) return false;
    if ((access & kDelete) && !(h.share & kShareDelete)) return false;
    if ((h.access & kDelete) && !(share & kShareDelete)) return false;
  }
  return true;
}

bool ShareTable::admits(FileKey key, unsigned access, unsigned share) const {
  std::lock_guard lock(mutex_);
  return admitsLocked(key, access, share);
}

bool ShareTable::marked(FileKey key) const {
  return std::find(marked_.begin(), marked_.end(), key) != marked_.end();
}

uint64_t ShareTable::acquire(FileKey key, unsigned access, unsigned share) {
  std::unique_lock lock(mutex_);
  unmarked_.wait(lock, [&] { return !marked(key); });
  if (!admitsLocked(key, access, share)) return 0;
  uint64_t ticket = nextTicket_++;
  holders_[key].push_back(Holder{ticket, access, share});
  return ticket;
}

void ShareTable::release(FileKey key, uint64_t ticket) {
  std::lock_guard lock(mutex_);
  auto it = holders_.find(key);
  if (it == holders_.end()) return;
  std::erase_if(it->second, [ticket](const Holder& h) { return h.ticket == ticket; });
  if (it->second.empty()) holders_.erase(it);
}

int ShareTable::whenDeletable(const std::vector<FileKey>& keys, const std::function<int()>& op) {
  std::unique_lock lock(mutex_);
  unmarked_.wait(lock, [&] {
    return std::none_of(keys.begin(), keys.end(), [&](FileKey key) { return marked(key); });
  });
  for (FileKey key : keys) {
    auto it = holders_.find(key);
    if (it == holders_.end()) continue;
    for (const Holder& h : it->second) {
      if (!(h.share & kShareDelete)) return err::kSharingViolation;
    }
  }
  marked_.insert(marked_.end(), keys.begin(), keys.end());
  // Only the marks hold the keys from here on, so other files stay usable. op must not acquire one
  // of its own keys, as it would wait for itself.
  lock.unlock();
  // Unmarks on every way out of op, throwing included.
  struct Unmark {
    ShareTable& table;
    const std::vector<FileKey>& keys;
    ~Unmark() {
      {
        std::lock_guard relock(table.mutex_);
        for (FileKey key : keys) {
          auto it = std::find(table.marked_.begin(), table.marked_.end(), key);
          if (it != table.marked_.end()) table.marked_.erase(it);
        }
      }
      // Waiters may sleep for different keys, so all must wake and test again.
      table.unmarked_.notify_all();
    }
  } unmark{*this, keys};
  return op();
}

bool ShareTable::whenNothingHeld(const std::function<int()>& op, int* result) {
  std::lock_guard lock(mutex_);
  if (!holders_.empty() || !marked_.empty()) return false;
  *result = op();
  return true;
}

}  // namespace quorvin::platform::posix
