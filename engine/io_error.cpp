/*
 * Turns a Windows error number into exception text through one table, which also answers whether a
 * code has words, so the two cannot disagree.
 */
#include "engine/io_error.h"

#include <utility>

#include "platform/file_system.h"

namespace quorvin {

IoError::IoError(int code, std::string path)
    : std::runtime_error(messageFor(code)), code_(code), path_(std::move(path)) {}

// Setting ownWords_ makes hasWords() true whatever the code, even for an empty message.
IoError::IoError(int code, std::string path, const std::string& message)
    : std::runtime_error(message), code_(code), path_(std::move(path)), ownWords_(true) {}

namespace {

// The words for the codes that have them, else nullptr.
const char* wordsFor(int code) {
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
      return nullptr;
  }
}

}  // namespace

std::string IoError::messageFor(int code) {
  const char* words = wordsFor(code);
  // The null test must come first, since a std::string cannot be built from nullptr; code 32 gives
  // "I/O error 32".
  return words ? words : "I/O error " + std::to_string(code);
}

bool IoError::hasWordsFor(int code) {
  return wordsFor(code) != nullptr;
}

}  // namespace quorvin
