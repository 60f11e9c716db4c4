#pragma once
// Where cleaned bytes go: a sink, and the buffer that gathers them into
// blocks for it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace quorvin {

// Where cleaned bytes go, a block at a time.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all n bytes, or throws (IoError).
  virtual void write(const char* bytes, size_t n) = 0;
};

// Writes to an open file, each write checked: a failure throws IoError
// naming the file.
class FileSink : public ByteSink {
 public:
  FileSink(platform::File& file, std::string name) : file_(file), name_(std::move(name)) {}
  void write(const char* bytes, size_t n) override;

 private:
  platform::File& file_;
  std::string name_;
};

// The cleaned bytes of a stream, gathered into blocks for a sink.
class CleanOutput {
 public:
  // The most that room hands out.
  static constexpr size_t kMaxRoom = 512 * 1024;

  explicit CleanOutput(ByteSink& sink);
  // As above, gathering in storage, which it allocates when empty, so that
  // one buffer serves many streams.
  CleanOutput(ByteSink& sink, std::unique_ptr<char[]>& storage);
  ~CleanOutput();  // what was not flushed is dropped
  CleanOutput(const CleanOutput&) = delete;
  CleanOutput& operator=(const CleanOutput&) = delete;

  void append(const char* bytes, size_t n);
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  void appendSpaces(size_t n);
  // Room for n bytes (at most kMaxRoom) to be written in place, then
  // commit of how many were used.
  char* room(size_t n) {
    if (used_ + n > kCapacity) flush();
    return buffer_ + used_;
  }
  void commit(size_t n) { used_ += n; }
  // Passes what is gathered to the sink.
  void flush();
  // Bytes passed to the sink so far.
  int64_t written() const { return written_; }

 private:
  static constexpr size_t kCapacity = kMaxRoom + 64 * 1024;
  ByteSink& sink_;
  std::unique_ptr<char[]> own_;
  char* buffer_;
  size_t used_ = 0;
  int64_t written_ = 0;
};

}  // namespace quorvin
