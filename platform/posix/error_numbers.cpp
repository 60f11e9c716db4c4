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
  return ::stat(std::string(parent).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int errorFromErrno(int e, std::string_view path) {
  switch (e) {
    case 0:
      return err::kSuccess;
    case ENOENT:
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
      return kErrnoBase | e;
  }
}

}  // namespace posix

namespace {

// strerror_r comes in two shapes; both give a thread-safe text.
[[maybe_unused]] const char* pickText(int rc, const char* buf) {
  return rc == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* pickText(const char* text, const char*) {
  return text;
}

std::string errnoText(int e) {
  char buf[256] = {};
  const char* text = pickText(::strerror_r(e, buf, sizeof buf), buf);
  std::string out = text && *text ? text : "error " + std::to_string(e);
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z')
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

}  // namespace

std::string errorText(int code) {
  if (const char* known = knownErrorText(code)) return known;
  if ((code & ~0xFFFF) == posix::kErrnoBase) return errnoText(code & 0xFFFF);
  return "error " + std::to_string(code);
}

}  // namespace quorvin::platform
