#pragma once
// An in-memory platform::File for tests, benchmarks and fuzz targets: reads
// come from a byte string in chunks of a chosen rhythm, so that buffer
// refills land anywhere; writes are refused.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace quorvin::test {

class MemoryFile : public platform::File {
 public:
  // chunks: the most bytes each read hands out, used in turn; empty or 0
  // means as many as asked for. seekable makes it a file that can seek
  // (otherwise it is a pipe), and reading starts at start.
  explicit MemoryFile(std::string bytes, std::vector<size_t> chunks = {}, bool seekable = false,
                      size_t start = 0)
      : bytes_(std::move(bytes)), chunks_(std::move(chunks)), pos_(start), seekable_(seekable) {}

  int read(char* buf, size_t n, size_t* got) override {
    size_t limit = n;
    if (!chunks_.empty()) {
      const size_t chunk = chunks_[reads_++ % chunks_.size()];
      if (chunk != 0) limit = std::min(limit, chunk);
    }
    *got = std::min(limit, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, *got);
    pos_ += *got;
    read_ += *got;
    return 0;
  }
  int write(const char*, size_t) override { return platform::err::kAccessDenied; }
  int size(int64_t* out) override {
    *out = static_cast<int64_t>(bytes_.size());
    return 0;
  }
  int close() override { return 0; }
  int position(int64_t* out) override {
    if (!seekable_) return platform::err::kNotSupported;
    *out = static_cast<int64_t>(pos_);
    return 0;
  }
  int seek(int64_t offset) override {
    if (!seekable_) return platform::err::kNotSupported;
    pos_ = std::min(static_cast<size_t>(offset), bytes_.size());
    return 0;
  }
  // Bytes read so far, seeks back included.
  size_t bytesRead() const { return read_; }

 private:
  std::string bytes_;
  std::vector<size_t> chunks_;
  size_t pos_ = 0;
  size_t reads_ = 0;
  bool seekable_ = false;
  size_t read_ = 0;
};

}  // namespace quorvin::test
