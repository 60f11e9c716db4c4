#pragma once
// Locks that other processes see: a lock file that one holder at a time
// holds, and a mark that tells whether the one who made it still lives.
// Every function returns 0 or the Windows error number, like file_system.h.

#include <memory>
#include <string>

namespace quorvin::platform {

// A lock or a mark, held until destroyed.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

// Waits until the caller alone holds the lock of the file path, which is
// made (empty) when missing. Holders in other processes and other holders
// in this one wait for each other; the system lets go of the lock of a
// process that dies.
int lockFile(const std::string& path, std::unique_ptr<HeldLock>* out);

// Makes path, which must not exist (183 when it does), the mark of a living
// holder: held until the lock is destroyed, which removes the mark, or until
// the process ends, however it ends. A mark is not held from the very moment
// its name appears, so whoever makes marks and whoever tests them must keep
// each other out, for example under one lockFile lock.
int holdLiveMark(const std::string& path, std::unique_ptr<HeldLock>* out);

// True when path is a mark that its holder still holds, and when that cannot
// be told; false when there is no mark or nobody holds it.
bool liveMarkHeld(const std::string& path);

// Removes the mark path if nobody holds it; a held mark stays.
void removeDeadMark(const std::string& path);

}  // namespace quorvin::platform
