#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/error_numbers.h"
#include "platform/posix/fd_io.h"

namespace quorvin::platform {

std::string temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

int createTemporaryFile(std::unique_ptr<File>* out) {
  out->reset();
  std::string folder = temporaryFolder();
  int fd = -1;
#ifdef O_TMPFILE
  // Never named at all, where the file system has it.
  fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    std::string name = folder + "/quorvin.XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return posix::errorFromErrno(errno, name);
    if (::unlink(buf.data()) != 0) {
      int e = errno;
      ::close(fd);
      return posix::errorFromErrno(e, buf.data());
    }
  }
  // It has no name, so nobody else can open it: it stays out of the sharing table.
  *out = std::make_unique<posix::FdFile>(fd);
  return err::kSuccess;
}

}  // namespace quorvin::platform
