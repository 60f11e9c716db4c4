#include "engine/io_error.h"

#include <utility>

#include "platform/file_system.h"

namespace quorvin {

IoError::IoError(int code, std::string path)
    : std::runtime_error(messageFor(code)), code_(code), path_(std::move(path)) {}

IoError::IoError(int code, std::string path, const std::string& message)
    : std::runtime_error(message), code_(code), path_(std::move(path)), ownWords_(true) {}

std::string IoError::messageFor(int code) {
  switch (code) {
    case platform::err::kFileNotFound:
      return "File not found";
    case platform::err::kPathNotFound:
      return "Invalid filename";
    case platform::err::kTooManyOpenFiles:
      return "Too many open files";
    case platform::err::kAccessDenied:
      return "File access denied";
    default:
      return "I/O error " + std::to_string(code);
  }
}

bool IoError::hasWordsFor(int code) {
  switch (code) {
    case platform::err::kFileNotFound:
    case platform::err::kPathNotFound:
    case platform::err::kTooManyOpenFiles:
    case platform::err::kAccessDenied:
      return true;
    default:
      return false;
  }
}

}  // namespace quorvin
