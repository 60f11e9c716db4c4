#pragma once
// Files as 8-bit text lines. The text of a file ends before its first 0x1A.
// On input a CR, with an LF directly after it, ends a line; a lone LF is an
// ordinary byte. On output every line is followed by CR LF. Every failed
// operation throws IoError.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace quorvin {

inline constexpr size_t kTextBufferSize = 64 * 1024;

// Which bytes end a line.
enum class LineEnds {
  kSystem,  // CR, or CR LF; LF alone is part of the line
  kKeep,    // LF, CR LF and CR each end a line, and the reader says which one did
};

class LineReader {
 public:
  LineReader();
  ~LineReader();  // releases a file still open, reporting nothing
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens an existing file: read access; others may read it too, but nobody
  // may write, delete or rename it while it is open.
  void open(const std::string& path, LineEnds ends = LineEnds::kSystem);
  // Reads from a stream that is already open (standard input, say).
  void open(std::unique_ptr<platform::File> file, std::string name,
            LineEnds ends = LineEnds::kSystem);

  // True when no further line can be read: all bytes read, or the next is 0x1A.
  bool atEnd();
  // Puts the next line, without its line end, into line.
  void readLine(std::string& line);
  std::string readLine();
  // As readLine, without a copy where the line lies within one fetch: the
  // view is valid until the next call on this reader.
  std::string_view readLineView();
  // As readLineView, a part at a time, for a line of any length: the next
  // bytes of the line (valid until the next call on this reader), *ended
  // set when the line ends after them, lastLineEnd() then telling how. Call
  // it again until the line has ended, and only where atEnd() let a line start.
  std::string_view readLinePart(bool* ended);
  void close();
  bool isOpen() const;

  // The line end that ended the line just read: "\r\n", "\r", "\n" (only
  // with LineEnds::kKeep), or "" for a last line without one.
  std::string_view lastLineEnd() const;
  // Which bytes end the lines read from now on; the lines already read stay
  // as they were read.
  void setLineEnds(LineEnds ends);
  // Bytes of the file consumed so far (lines and their line ends).
  int64_t position() const;
  // True once atEnd() has met a 0x1A (rather than the end of the file).
  bool stoppedAtEndMark() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class LineWriter {
 public:
  LineWriter();
  ~LineWriter();  // releases a file still open; what is in the buffer is lost
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes to a file or stream that is already open (the scratch file,
  // standard output); name is the path its errors carry.
  void open(std::unique_ptr<platform::File> file, std::string name);

  // Appends the bytes, then CR LF.
  void writeLine(std::string_view bytes);
  // Appends the bytes, then the given line end ("" for none).
  void writeLine(std::string_view bytes, std::string_view lineEnd);
  // Appends raw bytes.
  void write(std::string_view bytes);
  // The most that reserve hands out.
  static constexpr size_t kMaxReserve = kTextBufferSize / 2;
  // Room for n bytes to be written in place, followed by commit of how many
  // were used; nullptr when n > kMaxReserve. The room is valid until the
  // next call on this writer. Nothing reaches the file before commit.
  char* reserve(size_t n);
  // Appends the first `used` bytes of the room that reserve gave.
  void commit(size_t used);
  // Writes out the buffer.
  void flush();
  // Writes out the buffer, then closes the file.
  void close();
  // Writes out the buffer and hands the file over, still open; the writer
  // is then closed.
  std::unique_ptr<platform::File> release();
  bool isOpen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvin
