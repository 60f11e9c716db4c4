#include "cli/standard_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/io_error.h"
#include "platform/posix/error_numbers.h"

namespace quorvin::cli {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr const char* kInputName = "standard input";

IoError errnoError(int e, const char* what) {
  return IoError(platform::posix::errorFromErrno(e), what);
}

// A descriptor read from a fixed start; owned ones are closed by close().
class DescriptorFile : public platform::File {
 public:
  DescriptorFile(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~DescriptorFile() override {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  int read(char* buf, size_t n, size_t* got) override {
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) {
        *got = static_cast<size_t>(r);
        return platform::err::kSuccess;
      }
      if (errno != EINTR) return platform::posix::errorFromErrno(errno);
    }
  }
  int write(const char*, size_t) override { return platform::err::kAccessDenied; }
  int size(int64_t* out) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return platform::posix::errorFromErrno(errno);
    *out = st.st_size;
    return platform::err::kSuccess;
  }
  int close() override {
    int rc = platform::err::kSuccess;
    if (owned_ && fd_ >= 0 && ::close(fd_) != 0) rc = platform::posix::errorFromErrno(errno);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
  bool owned_;
};

// Follows the bytes of the input as they pass: has a 0x1A been met, and has
// anything come after it?
class EndMarkScan {
 public:
  void feed(const char* bytes, size_t n) {
    if (after_ || n == 0) return;
    if (seen_) {
      after_ = true;
      return;
    }
    const void* mark = std::memchr(bytes, 0x1A, n);
    if (!mark) return;
    seen_ = true;
    after_ = static_cast<const char*>(mark) + 1 < bytes + n;
  }
  bool bytesAfter() const { return after_; }

 private:
  bool seen_ = false;
  bool after_ = false;
};

size_t readSome(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) throw errnoError(errno, kInputName);
  }
}

void writeAll(int fd, const char* buf, size_t n, const char* what) {
  while (n > 0) {
    ssize_t w = ::write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw errnoError(errno, what);
    }
    buf += w;
    n -= static_cast<size_t>(w);
  }
}

// An unnamed file in the temporary folder: O_TMPFILE where the file system
// has it, else a fresh name removed at once.
int anonymousTempFile(std::string& folder) {
  const char* tmp = std::getenv("TMPDIR");
  folder = tmp && *tmp ? tmp : "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = folder + "/quorvin-clean.XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  fd = ::mkstemp(buf.data());
  if (fd < 0) throw errnoError(errno, folder.c_str());
  ::unlink(buf.data());
  return fd;
}

}  // namespace

ScannedInput scanStandardInput() {
  ScannedInput result;
  EndMarkScan scan;
  std::vector<char> buf(kChunk);
  off_t start = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (start >= 0) {
    for (size_t got; !scan.bytesAfter() && (got = readSome(STDIN_FILENO, buf.data(), kChunk));)
      scan.feed(buf.data(), got);
    if (::lseek(STDIN_FILENO, start, SEEK_SET) < 0) throw errnoError(errno, kInputName);
    result.file = std::make_unique<DescriptorFile>(STDIN_FILENO, false);
  } else {
    std::string folder;
    int fd = anonymousTempFile(folder);
    auto file = std::make_unique<DescriptorFile>(fd, true);
    for (size_t got; (got = readSome(STDIN_FILENO, buf.data(), kChunk));) {
      scan.feed(buf.data(), got);
      writeAll(fd, buf.data(), got, folder.c_str());
    }
    if (::lseek(fd, 0, SEEK_SET) < 0) throw errnoError(errno, folder.c_str());
    result.file = std::move(file);
  }
  result.bytesAfterEndMark = scan.bytesAfter();
  return result;
}

}  // namespace quorvin::cli
