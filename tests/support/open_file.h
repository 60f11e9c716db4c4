#pragma once
// Opening a file through the platform layer, failures thrown as IoError with
// the path, as the engine throws them.

#include <memory>
#include <string>

#include "engine/io_error.h"
#include "platform/file_system.h"

namespace quorvin::test {

inline std::unique_ptr<platform::File> openFile(const std::string& path, unsigned access,
                                                unsigned share, platform::Disposition how) {
  std::unique_ptr<platform::File> file;
  if (int rc = platform::fs().open(path, access, share, how, &file)) throw IoError(rc, path);
  return file;
}

// A file for writing lines to, as the rewriter makes its scratch file: write
// access, others may only read it. kCreateAlways cuts an existing one to
// length 0 at once.
inline std::unique_ptr<platform::File> createFile(
    const std::string& path, platform::Disposition how = platform::Disposition::kCreateAlways) {
  return openFile(path, platform::kWrite, platform::kShareRead, how);
}

}  // namespace quorvin::test
