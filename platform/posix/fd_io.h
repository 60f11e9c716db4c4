#pragma once
// Reading and writing a POSIX file descriptor in the layer's terms.

#include <cstddef>
#include <cstdint>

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

}  // namespace quorvin::platform::posix
