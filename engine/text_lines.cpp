#include "engine/text_lines.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/io_error.h"

namespace quorvin {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kEndMark = '\x1A';

const char* findByte(const char* from, const char* to, char byte) {
  return static_cast<const char*>(std::memchr(from, byte, static_cast<size_t>(to - from)));
}

// One released buffer of kSize bytes kept per thread for the next reader or
// writer, so that a run over many files neither hands the memory back to the
// system nor faults it in again for every file.
template <size_t kSize>
class SpareBuffer {
 public:
  static std::unique_ptr<char[]> take() {
#ifndef __MINGW32__
    std::unique_ptr<char[]>& kept = slot();
    if (kept) return std::move(kept);
#endif
    return std::make_unique_for_overwrite<char[]>(kSize);
  }
  static void give(std::unique_ptr<char[]> buffer) {
#ifndef __MINGW32__
    std::unique_ptr<char[]>& kept = slot();
    if (buffer && !kept) kept = std::move(buffer);
#else
    (void)buffer;
#endif
  }

 private:
  // MinGW runs the destructors of thread_local objects after it has freed
  // their storage at thread exit, which crashes the thread: nothing is kept there.
#ifndef __MINGW32__
  static std::unique_ptr<char[]>& slot() {
    thread_local std::unique_ptr<char[]> kept;
    return kept;
  }
#endif
};

}  // namespace

// ---------------------------------------------------------------- LineReader

struct LineReader::Impl {
  using Spare = SpareBuffer<kTextBufferSize>;

  ~Impl() { Spare::give(std::move(buffer)); }

  std::unique_ptr<platform::File> file;
  std::string name;
  LineEnds ends = LineEnds::kSystem;
  std::unique_ptr<char[]> buffer;
  // buffer[pos, textEnd) is unread text; textEnd < len means buffer[textEnd]
  // is the end-of-text mark.
  size_t pos = 0;
  size_t len = 0;
  size_t textEnd = 0;
  // Cached places of the next CR and LF in [pos, textEnd), or textEnd when
  // there is none; valid while >= pos. They keep the search linear when one
  // of the two bytes is rare.
  size_t nextCr = 0;
  size_t nextLf = 0;
  bool exhausted = false;  // the file gave no more bytes
  bool endMark = false;    // the text stopped at a 0x1A
  int64_t consumed = 0;
  std::string_view lastEnd;
  std::string spill;  // a line read across blocks, for readLineView

  void reset() {
    pos = len = textEnd = nextCr = nextLf = 0;
    exhausted = endMark = false;
    consumed = 0;
    lastEnd = {};
  }

  void requireOpen() const {
    if (!file) throw IoError(platform::err::kInvalidHandle, name);
  }

  // Reads the next block once the buffer is used up. Afterwards pos < len,
  // unless the file is exhausted or the text has ended.
  void fetch() {
    if (pos < len || exhausted || endMark) return;
    if (!buffer) buffer = Spare::take();
    size_t got = 0;
    int rc = file->read(buffer.get(), kTextBufferSize, &got);
    if (rc != platform::err::kSuccess) throw IoError(rc, name);
    pos = 0;
    len = got;
    nextCr = nextLf = 0;
    if (got == 0) {
      exhausted = true;
      textEnd = 0;
      return;
    }
    const char* mark = findByte(buffer.get(), buffer.get() + len, kEndMark);
    textEnd = mark ? static_cast<size_t>(mark - buffer.get()) : len;
  }

  // True when no byte of text is left; notes a 0x1A met as the next byte.
  bool noMoreText() {
    fetch();
    if (pos < textEnd) return false;
    if (textEnd < len) endMark = true;
    return true;
  }

  size_t findNext(size_t& cache, char byte) {
    if (cache < pos || cache == 0) {
      const char* base = buffer.get();
      const char* hit = findByte(base + pos, base + textEnd, byte);
      cache = hit ? static_cast<size_t>(hit - base) : textEnd;
    }
    return cache;
  }

  void consume(size_t n) {
    pos += n;
    consumed += static_cast<int64_t>(n);
  }

  // The next line, as a view into the block, when it and the byte after a
  // CR that ends it lie in this block; false otherwise (nothing consumed).
  bool lineInBlock(std::string_view& line) {
    if (pos >= textEnd) return false;
    const char* base = buffer.get();
    size_t stop;
    if (ends == LineEnds::kSystem) {
      // CRs are frequent, so a cached place would rarely be reused.
      const char* cr = findByte(base + pos, base + textEnd, kCr);
      if (cr == nullptr) return false;
      stop = static_cast<size_t>(cr - base);
    } else {
      stop = std::min(findNext(nextCr, kCr), findNext(nextLf, kLf));
      if (stop == textEnd) return false;
    }
    size_t n = stop - pos;
    if (base[stop] == kLf) {
      line = std::string_view(base + pos, n);
      lastEnd = "\n";
      consume(n + 1);
      return true;
    }
    if (stop + 1 >= textEnd) return false;
    line = std::string_view(base + pos, n);
    bool lf = base[stop + 1] == kLf;
    lastEnd = lf ? "\r\n" : "\r";
    consume(n + (lf ? 2 : 1));
    return true;
  }

  // The general case: a line that goes on in the next block, or ends the text.
  void readAcrossBlocks(std::string& line) {
    line.clear();
    lastEnd = {};
    while (!noMoreText()) {
      size_t stop = findNext(nextCr, kCr);
      if (ends == LineEnds::kKeep) {
        size_t lf = findNext(nextLf, kLf);
        if (lf < stop) stop = lf;
      }
      line.append(buffer.get() + pos, stop - pos);
      consume(stop - pos);
      if (stop == textEnd) continue;  // the line goes on in the next block, or the text ends
      char byte = buffer[pos];
      consume(1);
      if (byte == kLf) {
        lastEnd = "\n";
        return;
      }
      // A CR; an LF directly after it belongs to the same line end, also
      // when it comes with the next block.
      lastEnd = "\r";
      if (!noMoreText() && buffer[pos] == kLf) {
        consume(1);
        lastEnd = "\r\n";
      }
      return;
    }
  }

  void readLine(std::string& line) {
    requireOpen();
    std::string_view view;
    if (lineInBlock(view)) {
      line.assign(view);
      return;
    }
    readAcrossBlocks(line);
  }

  std::string_view readLineView() {
    requireOpen();
    std::string_view view;
    if (lineInBlock(view)) return view;
    readAcrossBlocks(spill);
    return spill;
  }

  std::string_view readLinePart(bool* ended) {
    requireOpen();
    *ended = true;
    std::string_view view;
    if (lineInBlock(view)) return view;
    lastEnd = {};
    if (noMoreText()) return {};
    size_t stop = findNext(nextCr, kCr);
    if (ends == LineEnds::kKeep) stop = std::min(stop, findNext(nextLf, kLf));
    if (stop > pos) {
      // The rest of the block, or what lies before a CR at its end: the CR
      // is taken by the next call, which may have to read on for an LF.
      view = std::string_view(buffer.get() + pos, stop - pos);
      consume(stop - pos);
      *ended = false;
      return view;
    }
    const char byte = buffer[pos];
    consume(1);
    if (byte == kLf) {
      lastEnd = "\n";
      return {};
    }
    lastEnd = "\r";
    if (!noMoreText() && buffer[pos] == kLf) {
      consume(1);
      lastEnd = "\r\n";
    }
    return {};
  }
};

LineReader::LineReader() : impl_(std::make_unique<Impl>()) {}
LineReader::~LineReader() = default;

void LineReader::open(const std::string& path, LineEnds ends) {
  impl_->file.reset();
  impl_->reset();
  impl_->name = path;
  impl_->ends = ends;
  std::unique_ptr<platform::File> file;
  int rc = platform::fs().open(path, platform::kRead, platform::kShareRead,
                               platform::Disposition::kOpenExisting, &file);
  if (rc != platform::err::kSuccess) throw IoError(rc, path);
  impl_->file = std::move(file);
}

void LineReader::setLineEnds(LineEnds ends) {
  impl_->ends = ends;
}

void LineReader::open(std::unique_ptr<platform::File> file, std::string name, LineEnds ends) {
  impl_->file.reset();
  impl_->reset();
  impl_->name = std::move(name);
  impl_->ends = ends;
  impl_->file = std::move(file);
}

bool LineReader::atEnd() {
  impl_->requireOpen();
  if (impl_->pos < impl_->textEnd) return false;
  return impl_->noMoreText();
}

void LineReader::readLine(std::string& line) {
  impl_->readLine(line);
}

std::string LineReader::readLine() {
  std::string line;
  impl_->readLine(line);
  return line;
}

std::string_view LineReader::readLineView() {
  return impl_->readLineView();
}

std::string_view LineReader::readLinePart(bool* ended) {
  return impl_->readLinePart(ended);
}

void LineReader::close() {
  impl_->requireOpen();
  std::unique_ptr<platform::File> file = std::move(impl_->file);
  int rc = file->close();
  if (rc != platform::err::kSuccess) throw IoError(rc, impl_->name);
}

bool LineReader::isOpen() const {
  return impl_->file != nullptr;
}

std::string_view LineReader::lastLineEnd() const {
  return impl_->lastEnd;
}

int64_t LineReader::position() const {
  return impl_->consumed;
}

bool LineReader::stoppedAtEndMark() const {
  return impl_->endMark;
}

// ---------------------------------------------------------------- LineWriter

struct LineWriter::Impl {
  // The buffer holds kTextBufferSize bytes; kMaxReserve more beyond them is
  // room that reserve may hand out past a nearly full buffer. Outside a
  // reserve, used < kTextBufferSize. (Under 128 KiB, so that malloc takes
  // it from the heap rather than mapping fresh pages for every file.)
  static constexpr size_t kCapacity = kTextBufferSize + kMaxReserve;
  using Spare = SpareBuffer<kCapacity>;

  ~Impl() { Spare::give(std::move(buffer)); }

  std::unique_ptr<platform::File> file;
  std::string name;
  std::unique_ptr<char[]> buffer;
  size_t used = 0;

  void requireOpen() const {
    if (!file) throw IoError(platform::err::kInvalidHandle, name);
  }

  void start(std::unique_ptr<platform::File> opened) {
    file = std::move(opened);
    used = 0;
    if (!buffer) buffer = Spare::take();
  }

  // Passes bytes to the file. What a failed write took is unknown, so the
  // buffer is not offered again.
  void pass(const char* bytes, size_t n) {
    int rc = file->write(bytes, n);
    if (rc != platform::err::kSuccess) throw IoError(rc, name);
  }

  void flush() {
    size_t n = used;
    used = 0;
    if (n > 0) pass(buffer.get(), n);
  }

  void append(const char* bytes, size_t n) {
    if (n == 0) return;
    size_t room = kTextBufferSize - used;
    if (n < room) {
      std::memcpy(buffer.get() + used, bytes, n);
      used += n;
      return;
    }
    // Fill the buffer, write it, then send what remains straight on when it
    // would fill the buffer again.
    std::memcpy(buffer.get() + used, bytes, room);
    used = kTextBufferSize;
    bytes += room;
    n -= room;
    flush();
    if (n >= kTextBufferSize) {
      pass(bytes, n);
    } else {
      std::memcpy(buffer.get(), bytes, n);
      used = n;
    }
  }
};

LineWriter::LineWriter() : impl_(std::make_unique<Impl>()) {}
LineWriter::~LineWriter() = default;

void LineWriter::open(std::unique_ptr<platform::File> file, std::string name) {
  impl_->file.reset();
  impl_->name = std::move(name);
  impl_->start(std::move(file));
}

void LineWriter::writeLine(std::string_view bytes) {
  writeLine(bytes, "\r\n");
}

void LineWriter::writeLine(std::string_view bytes, std::string_view lineEnd) {
  impl_->requireOpen();
  Impl& w = *impl_;
  if (bytes.size() + lineEnd.size() < kTextBufferSize - w.used) {
    // The usual case: line and line end both fit beside what is buffered.
    char* at = w.buffer.get() + w.used;
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    if (!lineEnd.empty()) std::memcpy(at + bytes.size(), lineEnd.data(), lineEnd.size());
    w.used += bytes.size() + lineEnd.size();
    return;
  }
  w.append(bytes.data(), bytes.size());
  w.append(lineEnd.data(), lineEnd.size());
}

void LineWriter::write(std::string_view bytes) {
  impl_->requireOpen();
  impl_->append(bytes.data(), bytes.size());
}

char* LineWriter::reserve(size_t n) {
  impl_->requireOpen();
  if (n > kMaxReserve) return nullptr;
  return impl_->buffer.get() + impl_->used;
}

void LineWriter::commit(size_t used) {
  Impl& w = *impl_;
  w.used += used;
  if (w.used < kTextBufferSize) return;
  // A full buffer goes out as append would send it; the overflow moves down.
  size_t over = w.used - kTextBufferSize;
  w.used = 0;
  w.pass(w.buffer.get(), kTextBufferSize);
  std::memcpy(w.buffer.get(), w.buffer.get() + kTextBufferSize, over);
  w.used = over;
}

void LineWriter::flush() {
  impl_->requireOpen();
  impl_->flush();
}

std::unique_ptr<platform::File> LineWriter::release() {
  impl_->requireOpen();
  impl_->flush();
  return std::move(impl_->file);
}

void LineWriter::close() {
  impl_->requireOpen();
  int flushed = platform::err::kSuccess;
  try {
    impl_->flush();
  } catch (const IoError& e) {
    flushed = e.code();
  }
  // The file is released even when the last write failed.
  std::unique_ptr<platform::File> file = std::move(impl_->file);
  int closed = file->close();
  if (flushed != platform::err::kSuccess) throw IoError(flushed, impl_->name);
  if (closed != platform::err::kSuccess) throw IoError(closed, impl_->name);
}

bool LineWriter::isOpen() const {
  return impl_->file != nullptr;
}

}  // namespace quorvin
