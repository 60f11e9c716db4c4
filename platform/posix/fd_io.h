#pragma once
// Reading and writing a POSIX file descriptor in the layer's terms.

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

namespace quorvin::platform::posix {

// Reads up to n bytes (retrying on EINTR); *got is 0 at the end of the file.
int readFd(int fd, char* buf, size_t n, size_t* got);
// Writes all n bytes, retrying on EINTR and after partial writes.
int writeFd(int fd, const char* buf, size_t n);
// The size of the file behind fd.
int sizeFd(int fd, int64_t* out);
// The offset of fd, and moving it to offset from the start; 50 where fd
// cannot seek (a pipe, a socket, a terminal).
int positionFd(int fd, int64_t* out);
int seekFd(int fd, int64_t offset);
// Forces the data of fd onto the disk (fdatasync).
int syncFd(int fd);
// Starts writing the data of fd to the disk (sync_file_range); 0 where fd
// or its file system has no such thing.
int startSyncFd(int fd);

// A File over a descriptor it owns; the destructor closes it silently.
class FdFile : public File {
 public:
  explicit FdFile(int fd) : fd_(fd) {}
  ~FdFile() override;
  FdFile(const FdFile&) = delete;
  FdFile& operator=(const FdFile&) = delete;

  int read(char* buf, size_t n, size_t* got) override;
  int write(const char* buf, size_t n) override;
  int size(int64_t* out) override;
  int position(int64_t* out) override;
  int seek(int64_t offset) override;
  int sync() override;
  int startSync() override;
  int close() override;

 protected:
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace quorvin::platform::posix
