/*
 * Creates a read-write file in the temporary folder that vanishes once its descriptor is closed.
 * createTemporaryFile first asks for a file with no name, then falls back to creating a named one
 * and unlinking it at once. The resulting TemporaryFile owns the descriptor: close gives it up,
 * later calls answer kInvalidHandle, and the destructor closes it if close was not called.
 */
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
namespace {

// A file with no name: nobody else can open it, so it stays out of the
// sharing table.
class TemporaryFile : public File {
 public:
  explicit TemporaryFile(int fd) : fd_(fd) {}
  ~TemporaryFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int read(char* buf, size_t n, size_t* got) override {
    if (fd_ < 0) return err::kInvalidHandle;
    return posix::readFd(fd_, buf, n, got);
  }
  int write(const char* buf, size_t n) override {
    if (fd_ < 0) return err::kInvalidHandle;
    return posix::writeFd(fd_, buf, n);
  }
  int size(int64_t* out) override {
    if (fd_ < 0) return err::kInvalidHandle;
    return posix::sizeFd(fd_, out);
  }
  int position(int64_t* out) override {
    if (fd_ < 0) return err::kInvalidHandle;
    return posix::positionFd(fd_, out);
  }
  int seek(int64_t offset) override {
    if (fd_ < 0) return err::kInvalidHandle;
    return posix::seekFd(fd_, offset);
  }
  int close() override {
    if (fd_ < 0) return err::kInvalidHandle;
    int fd = fd_;
    // Cleared before the close, so that the destructor cannot close the number again after the
    // system has given it to another file.
    fd_ = -1;
    // Linux frees the descriptor even when close is interrupted, so EINTR counts as closed.
    if (::close(fd) != 0 && errno != EINTR) return posix::errorFromErrno(errno);
    return err::kSuccess;
  }

 private:
  int fd_;
};

}  // namespace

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
    // mkostemp writes the chosen name over the XXXXXX, so it needs a writable, terminated copy.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return posix::errorFromErrno(errno, name);
    if (::unlink(buf.data()) != 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return posix::errorFromErrno(e, buf.data());
    }
  }
  *out = std::make_unique<TemporaryFile>(fd);
  return err::kSuccess;
}

}  // namespace quorvin::platform
