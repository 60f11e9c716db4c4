/*
 * Wraps the process's standard input and output as File objects that pass reads, writes, sizes and
 * seeks to the descriptor helpers. Closing one only reports success, so the descriptor stays
 * usable by later wrappers.
 */
#include <signal.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/posix/fd_io.h"

namespace quorvin::platform {
namespace {

// A standard stream: the process owns the descriptor, so close leaves it open.
class StandardStream : public File {
 public:
  explicit StandardStream(int fd) : fd_(fd) {}
  int read(char* buf, size_t n, size_t* got) override { return posix::readFd(fd_, buf, n, got); }
  int write(const char* buf, size_t n) override { return posix::writeFd(fd_, buf, n); }
  int size(int64_t* out) override { return posix::sizeFd(fd_, out); }
  int close() override { return err::kSuccess; }
  int position(int64_t* out) override { return posix::positionFd(fd_, out); }
  int seek(int64_t offset) override { return posix::seekFd(fd_, offset); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<File> standardInput() {
  return std::make_unique<StandardStream>(STDIN_FILENO);
}
std::unique_ptr<File> standardOutput() {
  return std::make_unique<StandardStream>(STDOUT_FILENO);
}

void reportBrokenPipes() {
  // With the signal ignored, writing to a pipe nobody reads fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace quorvin::platform
