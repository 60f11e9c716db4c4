/*
 * Turns the errno of a failed POSIX call into the Windows error number for it through one switch.
 * Several errno values can share a number, so the original cannot be read back from those. ENOENT
 * alone needs the path, to tell a missing file from a missing folder.
 */
#include "platform/posix/error_numbers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error_text.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace quorvin::platform {
namespace posix {
namespace {

// True when the folder that would hold path's last name is there.
bool parentExists(std::string_view path) {
  while (path.size() > 1 && path.back() == kSeparator) path.remove_suffix(1);
  std::string_view parent = parentFolder(path);
  if (parent.empty()) return true;  // relative to the current folder
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder here.
  return ::stat(std::string(parent).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int errorFromErrno(int e, std::string_view path) {
  switch (e) {
    case 0:
      return err::kSuccess;
    case ENOENT:
      // An empty path has no parent to look up and so gives kFileNotFound.
      return parentExists(path) ? err::kFileNotFound : err::kPathNotFound;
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
    case EDQUOT:
      return err::kDiskFull;
    case EEXIST:
      return err::kAlreadyExists;
    case ENAMETOOLONG:
      return err::kFilenameTooLong;
    case EFBIG:
      return err::kFileTooLarge;
    case ELOOP:
      return err::kCantResolveFilename;
    case EIO:
      return err::kIoDevice;
    case EBUSY:
      return err::kBusy;
    case ETXTBSY:
      return err::kSharingViolation;
    case ENOTEMPTY:
      return err::kDirNotEmpty;
    case EINVAL:
      return err::kInvalidParameter;
    case ENOMEM:
      return err::kNotEnoughMemory;
    case EBADF:
      return err::kInvalidHandle;
    case EPIPE:
      return err::kBrokenPipe;
    case EXDEV:
      return err::kNotSameDevice;
    case ENOSYS:
    case EOPNOTSUPP:
      return err::kNotSupported;
    case EMLINK:
      return err::kTooManyLinks;
    default:
      // Keeps the errno in the low bits, where errorText finds it again: 110 becomes 0x2000006E.
      return kErrnoBase | e;
  }
}

}  // namespace posix

}  // namespace quorvin::platform
