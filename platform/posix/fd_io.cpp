#include "platform/posix/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/posix/error_numbers.h"

namespace quorvin::platform::posix {

int readFd(int fd, char* buf, size_t n, size_t* got) {
  *got = 0;
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    // A short read is a success; the caller reads on until *got is 0.
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return err::kSuccess;
    }
    if (errno != EINTR) return errorFromErrno(errno);
  }
}

int writeFd(int fd, const char* buf, size_t n) {
  // With 10 bytes to write and 4 accepted, the next pass sends the last 6. After a failure the
  // earlier part may already be written.
  while (n > 0) {
    ssize_t w = ::write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errorFromErrno(errno);
    }
    // Without this a write that takes nothing would repeat forever.
    if (w == 0) return err::kWriteFault;
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return err::kSuccess;
}

int sizeFd(int fd, int64_t* out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errorFromErrno(errno);
  *out = static_cast<int64_t>(st.st_size);
  return err::kSuccess;
}

namespace {

int seekError(int e) {
  return e == ESPIPE ? err::kNotSupported : errorFromErrno(e);
}

}  // namespace

int positionFd(int fd, int64_t* out) {
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return seekError(errno);
  *out = static_cast<int64_t>(at);
  return err::kSuccess;
}

int seekFd(int fd, int64_t offset) {
  if (offset < 0) return err::kInvalidParameter;
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return seekError(errno);
  return err::kSuccess;
}

int syncFd(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errorFromErrno(errno);
  }
  return err::kSuccess;
}

int startSyncFd(int fd) {
  while (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS) return err::kSuccess;
    if (errno != EINTR) return errorFromErrno(errno);
  }
  return err::kSuccess;
}

FdFile::~FdFile() {
  if (fd_ >= 0) ::close(fd_);
}

int FdFile::read(char* buf, size_t n, size_t* got) {
  return fd_ < 0 ? err::kInvalidHandle : readFd(fd_, buf, n, got);
}

int FdFile::write(const char* buf, size_t n) {
  return fd_ < 0 ? err::kInvalidHandle : writeFd(fd_, buf, n);
}

int FdFile::size(int64_t* out) {
  return fd_ < 0 ? err::kInvalidHandle : sizeFd(fd_, out);
}

int FdFile::position(int64_t* out) {
  return fd_ < 0 ? err::kInvalidHandle : positionFd(fd_, out);
}

int FdFile::seek(int64_t offset) {
  return fd_ < 0 ? err::kInvalidHandle : seekFd(fd_, offset);
}

int FdFile::sync() {
  return fd_ < 0 ? err::kInvalidHandle : syncFd(fd_);
}

int FdFile::startSync() {
  return fd_ < 0 ? err::kInvalidHandle : startSyncFd(fd_);
}

int FdFile::close() {
  if (fd_ < 0) return err::kInvalidHandle;
  int fd = fd_;
  // Cleared before the close, even if that fails, so that the destructor cannot close a number the
  // system has since given to another file.
  fd_ = -1;
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) return errorFromErrno(errno);
  return err::kSuccess;
}

}  // namespace quorvin::platform::posix
