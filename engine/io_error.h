#pragma once
// The error of every failed text-file or size operation.

#include <stdexcept>
#include <string>
#include <utility>

namespace quorvin {

class IoError : public std::runtime_error {
 public:
  // code is a Windows error number; path names the file the failure is
  // about (empty when unknown). what() is the message of the code alone.
  explicit IoError(int code, std::string path = {});
  // The same with a message of its own in the place of the code's.
  IoError(int code, std::string path, const std::string& message);

  int code() const { return code_; }
  const std::string& path() const { return path_; }
  // The same error about another spelling of its path.
  IoError withPath(std::string path) const {
    IoError copy(*this);
    copy.path_ = std::move(path);
    return copy;
  }

  // "File not found" (2), "Invalid filename" (3), "Too many open files" (4),
  // "File access denied" (5), else "I/O error N".
  static std::string messageFor(int code);
  // Whether messageFor(code) says what failed in words, not only its number.
  static bool hasWordsFor(int code);
  // Whether what() says it in words: a message of its own, or the code's.
  bool hasWords() const { return ownWords_ || hasWordsFor(code_); }

 private:
  int code_;
  std::string path_;
  bool ownWords_ = false;
};

}  // namespace quorvin
