#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/locks.h"
#include "platform/posix/error_numbers.h"

namespace quorvin::platform {
namespace {

// flock, not fcntl locks: those belong to the process, so a second holder
// in this process would not wait, and closing any descriptor of the file
// would drop them.
int flockRetrying(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

class FileLockPosix : public HeldLock {
 public:
  explicit FileLockPosix(int fd) : fd_(fd) {}
  ~FileLockPosix() override { ::close(fd_); }

 private:
  int fd_;
};

class LiveMarkPosix : public HeldLock {
 public:
  LiveMarkPosix(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // The name goes first: a mark that is still there is then always held.
  ~LiveMarkPosix() override {
    ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

int lockFile(const std::string& path, std::unique_ptr<HeldLock>* out) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return posix::errorFromErrno(errno, path);
  if (int e = flockRetrying(fd, LOCK_EX)) {
    ::close(fd);
    return posix::errorFromErrno(e, path);
  }
  *out = std::make_unique<FileLockPosix>(fd);
  return err::kSuccess;
}

int holdLiveMark(const std::string& path, std::unique_ptr<HeldLock>* out) {
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return posix::errorFromErrno(errno, path);
  if (int e = flockRetrying(fd, LOCK_EX | LOCK_NB)) {
    ::unlink(path.c_str());
    ::close(fd);
    return posix::errorFromErrno(e, path);
  }
  *out = std::make_unique<LiveMarkPosix>(fd, path);
  return err::kSuccess;
}

bool liveMarkHeld(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  // A missing name or parent means no mark. Other failures, such as EACCES, count as held, so a
  // mark that cannot be opened is not taken for dead.
  if (fd < 0) return errno != ENOENT && errno != ENOTDIR;
  // A shared lock lets two probes run at once without each taking the other for the holder.
  const int e = flockRetrying(fd, LOCK_SH | LOCK_NB);
  ::close(fd);
  return e != 0;
}

void removeDeadMark(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  struct stat st;
  // A live holder has the exclusive lock, so this attempt fails at once and its name stays.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flockRetrying(fd, LOCK_EX | LOCK_NB) == 0)
    ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace quorvin::platform
