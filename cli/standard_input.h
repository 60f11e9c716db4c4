#pragma once
// Standard input, made readable twice: once to see whether bytes follow its
// first 0x1A, then again to clean it.

#include <memory>

#include "platform/file_system.h"

namespace quorvin::cli {

struct ScannedInput {
  // Reads the input from its start.
  std::unique_ptr<platform::File> file;
  // True when the first 0x1A of the input has further bytes after it.
  bool bytesAfterEndMark = false;
};

// A seekable standard input is scanned in place and read again from where it
// stood; any other (a pipe, a terminal) is first copied to an anonymous
// temporary file, which vanishes when closed. Throws IoError.
ScannedInput scanStandardInput();

}  // namespace quorvin::cli
