#pragma once
// The size of an existing file, measured through an open that shares
// reading and writing with others. Every failed operation throws IoError.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace quorvin {

class SizeProbe {
 public:
  SizeProbe();
  ~SizeProbe();
  SizeProbe(const SizeProbe&) = delete;
  SizeProbe& operator=(const SizeProbe&) = delete;

  // Opens an existing file for reading and writing, sharing read and write
  // (not delete or rename). A read-only file cannot be opened this way.
  void open(const std::string& path);
  int64_t size();
  void close();
  bool isOpen() const;

 private:
  std::unique_ptr<platform::File> file_;
  std::string path_;
};

}  // namespace quorvin
