#include "engine/clean_output.h"

#include <algorithm>
#include <cstring>

#include "engine/io_error.h"

namespace quorvin {

void FileSink::write(const char* bytes, size_t n) {
  if (int rc = file_.write(bytes, n)) throw IoError(rc, name_);
}

CleanOutput::CleanOutput(ByteSink& sink)
    : sink_(sink), own_(std::make_unique_for_overwrite<char[]>(kCapacity)), buffer_(own_.get()) {}

CleanOutput::CleanOutput(ByteSink& sink, std::unique_ptr<char[]>& storage) : sink_(sink) {
  if (!storage) storage = std::make_unique_for_overwrite<char[]>(kCapacity);
  buffer_ = storage.get();
}

CleanOutput::~CleanOutput() = default;

void CleanOutput::append(const char* bytes, size_t n) {
  while (n > 0) {
    const size_t part = std::min(n, kMaxRoom);
    std::memcpy(room(part), bytes, part);
    used_ += part;
    bytes += part;
    n -= part;
  }
}

void CleanOutput::appendSpaces(size_t n) {
  while (n > 0) {
    const size_t part = std::min(n, kMaxRoom);
    std::memset(room(part), ' ', part);
    used_ += part;
    n -= part;
  }
}

void CleanOutput::flush() {
  if (used_ == 0) return;
  const size_t n = used_;
  used_ = 0;
  sink_.write(buffer_, n);
  written_ += static_cast<int64_t>(n);
}

}  // namespace quorvin
