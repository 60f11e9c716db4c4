#include "platform/error_text.h"

#include "platform/file_system.h"

namespace quorvin::platform {

const char* knownErrorText(int code) {
  switch (code) {
    case err::kSuccess:
      return "success";
    case err::kFileNotFound:
      return "file not found";
    case err::kPathNotFound:
      return "path not found: a folder of the path does not exist";
    case err::kTooManyOpenFiles:
      return "too many open files";
    case err::kAccessDenied:
      return "access denied";
    case err::kInvalidHandle:
      return "invalid handle";
    case err::kNotEnoughMemory:
      return "not enough memory";
    case err::kNotSameDevice:
      return "cannot move the file to a different disk";
    case err::kWriteFault:
      return "write fault";
    case err::kReadFault:
      return "read fault";
    case err::kGenFailure:
      return "the device does not work";
    case err::kSharingViolation:
      return "sharing violation: the file is in use";
    case err::kNotSupported:
      return "not supported";
    case err::kInvalidParameter:
      return "invalid parameter";
    case err::kBrokenPipe:
      return "the pipe has been ended";
    case err::kDiskFull:
      return "disk full";
    case err::kInvalidName:
      return "the file name is not one the file system takes";
    case err::kDirNotEmpty:
      return "the folder is not empty";
    case err::kBusy:
      return "the resource is busy";
    case err::kAlreadyExists:
      return "the file already exists";
    case err::kFilenameTooLong:
      return "the file name is too long";
    case err::kFileTooLarge:
      return "the file is too large";
    case err::kNotADirectory:
      return "not a folder";
    case err::kIoDevice:
      return "device I/O error";
    case err::kNoUnicodeTranslation:
      return "a character of the name is not in the system code page";
    case err::kTooManyLinks:
      return "too many links to the file";
    case err::kCantResolveFilename:
      return "too many levels of symbolic links";
    default:
      return nullptr;
  }
}

}  // namespace quorvin::platform
