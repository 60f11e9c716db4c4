// Code that reads or writes through the C runtime (read, write, fstat on a
// descriptor) gets its failures as errno values; on Windows the runtime made
// them from a Windows error number, and this gives a number back.
#include <cerrno>

#include "platform/file_system.h"
#include "platform/posix/error_numbers.h"

namespace quorvin::platform::posix {

int errorFromErrno(int e, std::string_view) {
  switch (e) {
    case 0:
      return err::kSuccess;
    case ENOENT:
      return err::kFileNotFound;
    case ENOTDIR:
      return err::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return err::kAccessDenied;
    case EMFILE:
    case ENFILE:
      return err::kTooManyOpenFiles;
    case ENOSPC:
      return err::kDiskFull;
    case EEXIST:
      return err::kAlreadyExists;
    case ENAMETOOLONG:
      return err::kFilenameTooLong;
    case EBADF:
      return err::kInvalidHandle;
    case EPIPE:
      return err::kBrokenPipe;
    case EINVAL:
      return err::kInvalidParameter;
    case ENOMEM:
      return err::kNotEnoughMemory;
    case EXDEV:
      return err::kNotSameDevice;
    case EIO:
      return err::kIoDevice;
    default:
      return kErrnoBase | e;
  }
}

}  // namespace quorvin::platform::posix
