#pragma once
// Cleans a text as a stream: bytes in by blocks, cleaned bytes out by
// blocks, with the cleaning state carried across blocks and lines. The bytes
// out are those that the line reader, the line cleaner and the line writer
// give for the same text, in memory bounded whatever the line length.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/clean_output.h"
#include "engine/clean_rules.h"
#include "engine/line_ends.h"
#include "engine/text_lines.h"
#include "platform/file_system.h"

namespace quorvin {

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

// Buffers that calls of cleanByParts may share, so that one allocation
// serves many streams.
struct PartBuffers {
  std::unique_ptr<char[]> input;
  size_t inputSize = 0;
  std::unique_ptr<char[]> output;
};

// The text of an input a block at a time, ending before its first 0x1A:
// the reading side of cleanByParts.
class TextBlocks {
 public:
  TextBlocks(platform::File& in, std::string name, size_t readSize);
  // As above, reading into buffers.input, which it allocates when too small.
  TextBlocks(platform::File& in, std::string name, size_t readSize, PartBuffers& buffers);
  ~TextBlocks();
  // The next block of text; empty at the end of the text. Valid until the
  // next call. Throws IoError.
  std::string_view next();
  // What was read: textBytes, endMark and bytesAfterEndMark.
  const StreamResult& account() const { return account_; }

 private:
  platform::File& in_;
  std::string name_;
  size_t readSize_;
  std::unique_ptr<char[]> own_;
  char* buffer_;  // where reads land, aligned for the system's copy
  bool ended_ = false;
  StreamResult account_;
};

// The end of the whole lines in block[from, size): the place after its last
// line end (the LF of a CR LF with it), or from when there is none.
size_t afterLastLineEnd(std::string_view block, size_t from, LineEnds ends);

// A part cleaner that also takes whole lines at once:
// cleaner.cleanLines(lines, ends, output) cleans lines that end in a line
// end, from the start of a line, writing them and their line ends as the
// stream writes them (with kSystem, a CR at the end of lines is one that no
// LF follows), and returns the LF bytes it added.
template <class PartCleaner>
concept WholeLineCleaner = requires(PartCleaner& cleaner, std::string_view lines, LineEnds ends,
                                    CleanOutput& output) {
  { cleaner.cleanLines(lines, ends, output) } -> std::convertible_to<int64_t>;
};

// Cleans the text of in with a line cleaner that takes a line a part at a
// time, into out: cleaner.clean(part, output) for each part of a line (no
// line end in it; a line may come in many parts), and cleaner.endLine(output)
// at the end of each line, the last one included; the cleaner holds back a
// run of spaces that may prove trailing itself. A WholeLineCleaner gets the
// whole lines of each block in one call instead. Line ends are written as
// the rules of ends say, as StreamCleaner writes them. buffers, when given,
// are used and kept for the next call.
template <class PartCleaner>
StreamResult cleanByParts(platform::File& in, const std::string& name, ByteSink& out, LineEnds ends,
                          PartCleaner& cleaner, size_t readSize = 256 * 1024,
                          PartBuffers* buffers = nullptr) {
  const bool keep = ends == LineEnds::kKeep;
  PartBuffers own;
  PartBuffers& storage = buffers ? *buffers : own;
  TextBlocks blocks(in, name, readSize, storage);
  CleanOutput output(out, storage.output);
  int64_t added = 0;
  bool lineOpen = false;  // a line has begun and not ended
  bool afterCr = false;   // the last block ended in a CR
  for (std::string_view block = blocks.next(); !block.empty(); block = blocks.next()) {
    size_t i = 0;
    if (afterCr && block[0] == '\n') {
      // The LF of a CR LF that the last block ended in, written with the CR
      // (kSystem) or after it.
      if (keep) output.append("\n", 1);
      if (!keep) --added;
      i = 1;
    }
    afterCr = false;
    while (i < block.size()) {
      if constexpr (WholeLineCleaner<PartCleaner>) {
        if (!lineOpen) {
          const size_t whole = afterLastLineEnd(block, i, ends);
          if (whole > i) {
            added += cleaner.cleanLines(block.substr(i, whole - i), ends, output);
            afterCr = whole == block.size() && block[whole - 1] == '\r';
            i = whole;
            continue;
          }
        }
      }
      const size_t end = line_ends::firstLineEnd(block.data(), i, block.size(), keep);
      if (end == block.size()) {
        cleaner.clean(block.substr(i), output);
        lineOpen = true;
        break;
      }
      if (end > i) cleaner.clean(block.substr(i, end - i), output);
      cleaner.endLine(output);
      lineOpen = false;
      i = end + 1;
      if (block[end] == '\n') {
        output.append("\n", 1);
      } else if (i < block.size() && block[i] == '\n') {
        output.append("\r\n", 2);
        ++i;
      } else {
        output.append(keep ? "\r" : "\r\n", keep ? 1 : 2);
        if (!keep) ++added;
        afterCr = i == block.size();
      }
    }
  }
  if (lineOpen) {
    cleaner.endLine(output);
    if (!keep) {
      output.append("\r\n", 2);
      added += 2;
    }
  }
  output.flush();
  StreamResult result = blocks.account();
  result.bytesOut = output.written();
  result.bytesAdded = added;
  return result;
}

class StreamCleaner {
 public:
  // Cleans by rules.markup and rules.lineEnds.
  explicit StreamCleaner(CleanRules rules, StreamLimits limits = {});
  ~StreamCleaner();
  StreamCleaner(const StreamCleaner&) = delete;
  StreamCleaner& operator=(const StreamCleaner&) = delete;

  // Cleans the text of in, from where it stands to its end or its first
  // 0x1A, into out. In the classic markup mode, a line longer than the
  // hold, where it must, is read twice: ahead to its end, then again from
  // where it stood, when in can seek; otherwise LineTooLong is thrown. (The
  // other modes never need to.) Read failures throw IoError
  // naming name. The buffers are kept for the next call.
  StreamResult clean(platform::File& in, const std::string& name, ByteSink& out);

 private:
  struct Buffers;
  class Run;
  CleanRules rules_;
  StreamLimits limits_;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace quorvin
