#pragma once
// Cleans a text as a stream: bytes in by blocks, cleaned bytes out by
// blocks, with the cleaning state carried across blocks and lines. The bytes
// out are those that the line reader, the line cleaner and the line writer
// give for the same text, in memory bounded whatever the line length.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/text_lines.h"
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

// How a stream is cleaned.
struct StreamRules {
  LineEnds ends = LineEnds::kSystem;
  bool markup = true;  // markup mode; plain mode when false
};

struct StreamLimits {
  size_t readSize = 256 * 1024;  // bytes asked for by each read
  // The most bytes of one line held at once; a line longer than that is
  // cleaned a part at a time (at least 64).
  size_t lineHold = 8 * 1024 * 1024;
};

struct StreamResult {
  int64_t textBytes = 0;  // bytes read before the first 0x1A (all, without one)
  int64_t bytesOut = 0;
  int64_t bytesAdded = 0;          // line-end bytes the output has that the text lacks
  bool endMark = false;            // the text ended at a 0x1A
  bool bytesAfterEndMark = false;  // and the input went on after it
  // True when the output is the input byte for byte.
  bool unchanged() const { return !endMark && bytesAdded == 0 && bytesOut == textBytes; }
};

// A line longer than the hold whose cleaning depends on its later bytes (in
// markup mode, whether the word SCRIPT occurs in it), from an input that
// cannot be read twice. The output then ends with the part of the line that
// is the same whichever way that is decided.
class LineTooLong : public std::runtime_error {
 public:
  LineTooLong(std::string name, size_t hold);
  const std::string& name() const { return name_; }
  size_t hold() const { return hold_; }

 private:
  std::string name_;
  size_t hold_;
};

class StreamCleaner {
 public:
  explicit StreamCleaner(StreamRules rules, StreamLimits limits = {});
  ~StreamCleaner();
  StreamCleaner(const StreamCleaner&) = delete;
  StreamCleaner& operator=(const StreamCleaner&) = delete;

  // Cleans the text of in, from where it stands to its end or its first
  // 0x1A, into out. A line longer than the hold, where it must, is read
  // twice: ahead to its end, then again from where it stood, when in can
  // seek; otherwise LineTooLong is thrown. Read failures throw IoError
  // naming name. The buffers are kept for the next call.
  StreamResult clean(platform::File& in, const std::string& name, ByteSink& out);

 private:
  struct Buffers;
  class Run;
  StreamRules rules_;
  StreamLimits limits_;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace quorvin
