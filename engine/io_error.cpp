#include "engine/io_error.h"

#include <utility>

namespace quorvin {

IoError::IoError(int code, std::string path)
    : std::runtime_error(messageFor(code)), code_(code), path_(std::move(path)) {}

IoError::IoError(int code, std::string path, const std::string& message)
    : std::runtime_error(message), code_(code), path_(std::move(path)) {}

std::string IoError::messageFor(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    default:
      return "I/O error " + std::to_string(code);
  }
}

}  // namespace quorvin
