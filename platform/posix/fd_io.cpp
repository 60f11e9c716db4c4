#include "platform/posix/fd_io.h"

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
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return err::kSuccess;
    }
    if (errno != EINTR) return errorFromErrno(errno);
  }
}

int writeFd(int fd, const char* buf, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errorFromErrno(errno);
    }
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

}  // namespace quorvin::platform::posix
