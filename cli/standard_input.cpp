/*
 * Reads standard input ahead of its use, to learn whether bytes follow the first 0x1A, and hands
 * back a file from which the same input can be read again. Input that can tell its position is
 * rewound, and other input is copied to a temporary file.
 */
#include "cli/standard_input.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/io_error.h"

namespace quorvin::cli {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr const char* kInputName = "standard input";

// Follows the bytes of the input as they pass: has a 0x1A been met, and has
// anything come after it?
class EndMarkScan {
 public:
  void feed(const char* bytes, size_t n) {
    if (after_ || n == 0) return;
    // The mark may be the last byte of a chunk: after "ab" and 0x1A, only the next non-empty chunk
    // sets after_.
    if (seen_) {
      after_ = true;
      return;
    }
    const void* mark = std::memchr(bytes, 0x1A, n);
    if (!mark) return;
    seen_ = true;
    after_ = static_cast<const char*>(mark) + 1 < bytes + n;
  }
  bool bytesAfter() const { return after_; }

 private:
  bool seen_ = false;
  bool after_ = false;
};

size_t readSome(platform::File& in, char* buf, size_t n) {
  size_t got = 0;
  if (int rc = in.read(buf, n, &got)) throw IoError(rc, kInputName);
  return got;
}

}  // namespace

ScannedInput scanStandardInput() {
  ScannedInput result;
  EndMarkScan scan;
  std::vector<char> buf(kChunk);
  std::unique_ptr<platform::File> in = platform::standardInput();
  int64_t start = 0;
  if (in->position(&start) == platform::err::kSuccess) {
    // Reading can stop early here, as the seek below goes back to start, which need not be 0.
    for (size_t got; !scan.bytesAfter() && (got = readSome(*in, buf.data(), kChunk));)
      scan.feed(buf.data(), got);
    if (int rc = in->seek(start)) throw IoError(rc, kInputName);
    result.file = std::move(in);
  } else {
    std::unique_ptr<platform::File> spool;
    if (int rc = platform::createTemporaryFile(&spool))
      throw IoError(rc, platform::temporaryFolder());
    // This loop runs to the end even once the answer is known, since the copy must hold the whole
    // input.
    for (size_t got; (got = readSome(*in, buf.data(), kChunk));) {
      scan.feed(buf.data(), got);
      if (int rc = spool->write(buf.data(), got)) throw IoError(rc, platform::temporaryFolder());
    }
    if (int rc = spool->seek(0)) throw IoError(rc, platform::temporaryFolder());
    result.file = std::move(spool);
  }
  result.bytesAfterEndMark = scan.bytesAfter();
  return result;
}

}  // namespace quorvin::cli
