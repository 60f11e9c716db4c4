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

}  // namespace quorvin::platform::posix
