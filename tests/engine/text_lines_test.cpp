#include "engine/text_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/io_error.h"
#include "platform/file_system.h"
#include "tests/support/io_error_check.h"
#include "tests/support/memory_file.h"
#include "tests/support/open_file.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::MemoryFile;
using test::readFile;
using test::TempDir;

// Reads a file the way the program does (atEnd before every line), writes
// each line with CR LF to a second file, and returns the lines.
std::vector<std::string> copyLines(const std::string& from, const std::string& to) {
  LineReader reader;
  LineWriter writer;
  reader.open(from);
  writer.open(test::createFile(to), to);
  std::vector<std::string> lines;
  std::string line;
  while (!reader.atEnd()) {
    reader.readLine(line);
    lines.push_back(line);
    writer.writeLine(line);
  }
  reader.close();
  writer.close();
  return lines;
}

// What reached a RecordingFile; outlives the file, which the writer releases.
struct Sink {
  std::string bytes;
  // Counts accepted writes only; a refused write returns before it gets here. Tests use the count
  // to see how well the writer gathers its output.
  int writes = 0;
  bool closed = false;
};

// A stream that records what reaches it, and can refuse writes.
class RecordingFile : public platform::File {
 public:
  // A writeError other than 0 is returned by every write. The Sink is borrowed, so it has to live
  // longer than this file.
  explicit RecordingFile(Sink* sink, int writeError = 0) : sink_(sink), writeError_(writeError) {}
  int read(char*, size_t, size_t* got) override {
    *got = 0;
    return 0;
  }
  int write(const char* buf, size_t n) override {
    // The refusal comes before anything is recorded, so the Sink holds only bytes that the file
    // accepted.
    if (writeError_ != 0) return writeError_;
    sink_->bytes.append(buf, n);
    ++sink_->writes;
    return 0;
  }
  int size(int64_t* out) override {
    *out = static_cast<int64_t>(sink_->bytes.size());
    return 0;
  }
  int close() override {
    // Set even when writes are refused, so a test can see that the file was released after a
    // failure.
    sink_->closed = true;
    return 0;
  }

 private:
  Sink* sink_;
  int writeError_;
};

// Collects the remaining lines and leaves the reader open at its end, so the caller can still ask
// for position or stoppedAtEndMark.
std::vector<std::string> readAll(LineReader& reader) {
  std::vector<std::string> lines;
  while (!reader.atEnd()) lines.push_back(reader.readLine());
  return lines;
}

// One input, the lines it splits into when LF alone does not end a line, and the bytes that come
// out when each line is written back with CR LF.
struct Example {
  std::string input;
  std::vector<std::string> lines;
  std::string output;
};

// The rows fix the default rules: CR or CR LF ends a line, a lone LF stays in the line, and 0x1A
// ends the text. A line end just before the end adds no empty line, so "a\r\n\r\n" is "a" and "",
// not three lines. The last row gives its lengths, 8 and 10, because a string built from a plain
// literal would stop at the leading NUL.
const std::vector<Example>& examples() {
  static const std::vector<Example> rows = {
      {"a\r\nb\r\n", {"a", "b"}, "a\r\nb\r\n"},
      {"a\r\nb", {"a", "b"}, "a\r\nb\r\n"},
      {"a\rb\r", {"a", "b"}, "a\r\nb\r\n"},
      {"a\nb\n", {"a\nb\n"}, "a\nb\n\r\n"},
      {"a\n\rb", {"a\n", "b"}, "a\n\r\nb\r\n"},
      {"a\r\r\nb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
      {"a\r\n\r\n", {"a", ""}, "a\r\n\r\n"},
      {"\r\n", {""}, "\r\n"},
      {"", {}, ""},
      {"a\x1a", {"a"}, "a\r\n"},
      {"a\r\n\x1a", {"a"}, "a\r\n"},
      {"\x1a", {}, ""},
      {std::string("\0\x80\xff\t \xef\xbb\xbf", 8),
       {std::string("\0\x80\xff\t \xef\xbb\xbf", 8)},
       std::string("\0\x80\xff\t \xef\xbb\xbf\r\n", 10)},
  };
  return rows;
}

TEST(TextLines, WorkedExamplesThroughFiles) {
  TempDir dir;
  // Every row writes to the same out.txt, so create must also empty what the row before left: the
  // empty input comes right after a row that wrote CR LF.
  for (const Example& e : examples()) {
    std::string in = dir.write("in.txt", e.input);
    EXPECT_EQ(copyLines(in, dir / "out.txt"), e.lines) << testing::PrintToString(e.input);
    EXPECT_EQ(readFile(dir / "out.txt"), e.output) << testing::PrintToString(e.input);
  }
}

// Each thread of a parallel run reads and writes files, then ends; the
// buffers it kept for the next file must not outlive it unsafely (MinGW
// crashed such threads as they ended).
TEST(TextLines, ThreadsThatReadAndWriteEndCleanly) {
  TempDir dir;
  const std::string in = dir.write("in.txt", "a  \nb\r\n");
  std::vector<std::thread> threads;
  for (int round = 0; round < 8; ++round) {
    threads.clear();
    for (int t = 0; t < 16; ++t) {
      const std::string out = dir / ("out" + std::to_string(t) + ".txt");
      // The paths are captured by value because out ends with this pass of the loop while the
      // thread may still be running. All threads read the same input, but each has its own output
      // file.
      threads.emplace_back([in, out] { copyLines(in, out); });
    }
    // Every thread must be joined before the next clear, since destroying a joinable std::thread
    // ends the program.
    for (std::thread& thread : threads) thread.join();
  }
  // The main thread makes the same copy as the yardstick. Only the files of the last round are
  // compared, as each round overwrites those before it.
  copyLines(in, dir / "expected.txt");
  for (int t = 0; t < 16; ++t)
    EXPECT_EQ(readFile(dir / ("out" + std::to_string(t) + ".txt")), readFile(dir / "expected.txt"));
}

// Streams that deliver one, two or three bytes per read split every CR LF
// and every 0x1A across fetches somewhere.
TEST(TextLines, WorkedExamplesFromStreamsInSmallChunks) {
  for (size_t chunk : {1, 2, 3}) {
    for (const Example& e : examples()) {
      LineReader reader;
      reader.open(std::make_unique<MemoryFile>(e.input, std::vector<size_t>{chunk}), "-");
      EXPECT_EQ(readAll(reader), e.lines) << chunk << " " << testing::PrintToString(e.input);
      reader.close();
    }
  }
}

TEST(TextLines, LongLinesAcrossBufferBoundaries) {
  TempDir dir;
  // Lengths just below, at and just above the buffer size catch mistakes of one byte, and the last
  // one makes a line span more than three buffers.
  const size_t sizes[] = {255,
                          256,
                          1000,
                          100000,
                          kTextBufferSize - 1,
                          kTextBufferSize,
                          kTextBufferSize + 1,
                          3 * kTextBufferSize + 7};
  std::string input;
  std::vector<std::string> lines;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::string line(sizes[i], '\0');
    // The index i shifts the pattern so that neighbouring lines start differently. It holds LF and
    // NUL, which are content here, but no CR or 0x1A, which would split or end the text.
    for (size_t k = 0; k < line.size(); ++k) line[k] = "ab \n<>\x80\0"[(k + i) % 8];
    lines.push_back(line);
    input += line + (i % 2 ? "\r" : "\r\n");
  }
  std::string in = dir.write("in.txt", input);
  EXPECT_EQ(copyLines(in, dir / "out.txt"), lines);
  std::string expected;
  for (const std::string& l : lines) expected += l + "\r\n";
  EXPECT_EQ(readFile(dir / "out.txt"), expected);
}

// The bytes around the end of the first block decide the line end.
TEST(TextLines, LineEndAtFetchBoundary) {
  // One byte short of a block, so the first byte added after head is the last of block 1 and the
  // second is the first of block 2.
  const std::string head(kTextBufferSize - 1, 'x');
  struct Row {
    std::string input;
    std::vector<std::string> lines;
  };
  // The end mark and the "b" after it are separate literals because a hex escape takes every hex
  // digit that follows: "\x1ab" would be one escape, not two bytes.
  const std::vector<Row> rows = {
      {head + "\r\nb", {head, "b"}},        // CR last of block 1, LF first of block 2
      {head + "\rb", {head, "b"}},          // lone CR at the boundary
      {head + "\r\r\nb", {head, "", "b"}},  // CR, then CR LF in block 2
      {head + "\r\x1a"
              "b",
       {head}},  // end mark first of block 2
      {head + "x\x1a"
              "b",
       {head + "x"}},         // end mark first of block 2, inside a line
      {head + "\r", {head}},  // the file ends with the block
  };
  TempDir dir;
  for (const Row& r : rows) {
    std::string in = dir.write("in.txt", r.input);
    LineReader reader;
    reader.open(in);
    EXPECT_EQ(readAll(reader), r.lines);
    reader.close();
  }
}

TEST(TextLines, EndMarkStopsTextAndTellsWhatFollows) {
  struct Row {
    std::string input;
    int64_t position;
    bool stopped;
  };
  // The position counts text bytes with their line ends but not the mark: "ab\r\n" before the mark
  // gives 4, and "ab" before it gives 2. A mark counts as a stop even when nothing follows it.
  const std::vector<Row> rows = {
      {"ab\r\n\x1a"
       "cd\r\n",
       4, true},            // bytes after the mark
      {"ab\x1a", 2, true},  // mark as the last byte
      {"ab\r\n", 4, false},
      {"ab", 2, false},
  };
  TempDir dir;
  for (const Row& r : rows) {
    std::string in = dir.write("in.txt", r.input);
    LineReader reader;
    reader.open(in);
    EXPECT_EQ(readAll(reader), std::vector<std::string>{"ab"});
    EXPECT_TRUE(reader.atEnd());  // stays at the end
    EXPECT_EQ(reader.position(), r.position) << testing::PrintToString(r.input);
    EXPECT_EQ(reader.stoppedAtEndMark(), r.stopped) << testing::PrintToString(r.input);
    reader.close();
  }
}

TEST(TextLines, KeepModeReportsEachLineEndAndWritesItBack) {
  struct Row {
    std::string input;
    std::vector<std::string> lines;
    std::vector<std::string> ends;
  };
  const std::vector<Row> rows = {
      {"a\nb\n", {"a", "b"}, {"\n", "\n"}},
      {"a\r\nb\r\n", {"a", "b"}, {"\r\n", "\r\n"}},
      {"a\rb\r", {"a", "b"}, {"\r", "\r"}},
      {"a\nb\r\nc\rd", {"a", "b", "c", "d"}, {"\n", "\r\n", "\r", ""}},
      {"\n\r\n\r\n\r", {"", "", "", ""}, {"\n", "\r\n", "\r\n", "\r"}},
      {"a\n\x1a"
       "b",
       {"a"},
       {"\n"}},
  };
  for (size_t chunk : {size_t{1}, size_t{2}, kTextBufferSize}) {
    for (const Row& r : rows) {
      LineReader reader;
      reader.open(std::make_unique<MemoryFile>(r.input, std::vector<size_t>{chunk}), "-",
                  LineEnds::kKeep);
      Sink sink;
      LineWriter writer;
      writer.open(std::make_unique<RecordingFile>(&sink), "-");
      std::vector<std::string> lines, ends;
      while (!reader.atEnd()) {
        lines.push_back(reader.readLine());
        ends.emplace_back(reader.lastLineEnd());
        writer.writeLine(lines.back(), reader.lastLineEnd());
      }
      writer.close();
      EXPECT_EQ(lines, r.lines) << testing::PrintToString(r.input);
      EXPECT_EQ(ends, r.ends) << testing::PrintToString(r.input);
      EXPECT_EQ(sink.bytes, r.input.substr(0, r.input.find('\x1a')));
    }
  }
}

TEST(TextLines, SystemModeReportsLineEndsToo) {
  LineReader reader;
  reader.open(std::make_unique<MemoryFile>("a\r\nb\n\rc", std::vector<size_t>{64}), "-");
  std::vector<std::string> ends;
  while (!reader.atEnd()) {
    reader.readLine();
    ends.emplace_back(reader.lastLineEnd());
  }
  EXPECT_EQ(ends, (std::vector<std::string>{"\r\n", "\r", ""}));
}

// readLineView gives what readLine gives, line end and position included,
// whether the line lies within one fetch or spans several, in both modes.
TEST(TextLines, LineViewsAgreeWithCopiedLines) {
  std::vector<std::string> inputs;
  for (const Example& e : examples()) inputs.push_back(e.input);
  inputs.push_back("a\nb\r\nc\rd\n\r\n\r\re");
  std::string mixed;
  for (size_t i = 0; i < 2000; ++i) {
    mixed += std::string(i % 97, static_cast<char>('a' + i % 26));
    mixed += i % 5 == 0 ? "\r" : i % 7 == 0 ? "\n" : "\r\n";
    if (i % 500 == 499) mixed += std::string(kTextBufferSize + 3, 'L') + "\r\n";
  }
  inputs.push_back(mixed);
  inputs.push_back(mixed + "\x1a" + "after");
  for (LineEnds ends : {LineEnds::kSystem, LineEnds::kKeep}) {
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}, kTextBufferSize}) {
      for (const std::string& input : inputs) {
        LineReader copies, views;
        copies.open(std::make_unique<MemoryFile>(input, std::vector<size_t>{chunk}), "-", ends);
        views.open(std::make_unique<MemoryFile>(input, std::vector<size_t>{chunk}), "-", ends);
        size_t count = 0;
        while (!copies.atEnd()) {
          ASSERT_FALSE(views.atEnd());
          std::string expected = copies.readLine();
          ASSERT_EQ(views.readLineView(), expected) << "line " << count << " chunk " << chunk;
          ASSERT_EQ(views.lastLineEnd(), copies.lastLineEnd()) << "line " << count;
          ASSERT_EQ(views.position(), copies.position()) << "line " << count;
          ++count;
        }
        EXPECT_TRUE(views.atEnd());
        EXPECT_EQ(views.stoppedAtEndMark(), copies.stoppedAtEndMark());
      }
    }
  }
}

// Room taken with reserve and commit goes out in order with writeLine and
// write, under the same rule: whole buffers while writing, the rest at close.
TEST(TextLines, ReservedRoomFollowsTheBufferRules) {
  Sink sink;
  LineWriter writer;
  writer.open(std::make_unique<RecordingFile>(&sink), "-");
  // A request above kMaxReserve is answered with nullptr and must leave the writer usable, as the
  // rounds below go on with it.
  EXPECT_EQ(writer.reserve(LineWriter::kMaxReserve + 1), nullptr);
  std::string expected;
  // With the 4 bytes added at the call, kMaxReserve - 4 asks for exactly the largest room allowed.
  size_t sizes[] = {0, 5, LineWriter::kMaxReserve - 4, 1, 1000, LineWriter::kMaxReserve - 7, 77};
  for (int round = 0; round < 20; ++round) {
    for (size_t size : sizes) {
      char* room = writer.reserve(size + 4);
      ASSERT_NE(room, nullptr);
      std::string line(size, static_cast<char>('a' + (round + size) % 26));
      std::memcpy(room, line.data(), line.size());
      // If the writer advanced by the reserved size instead of the committed one, the ## would
      // show up in the output.
      std::memcpy(room + line.size(), "\r\n##", 4);  // the last two bytes are not committed
      writer.commit(line.size() + 2);
      expected += line + "\r\n";
      if (sink.bytes.empty()) {
        EXPECT_LT(expected.size(), kTextBufferSize);  // nothing went out before a full buffer
      }
    }
    writer.writeLine("w");
    writer.write("raw");
    expected += "w\r\nraw";
  }
  // Makes sure that the rounds filled more than four buffers; with less output the checks below
  // would prove little.
  ASSERT_GT(expected.size(), 4 * kTextBufferSize);
  EXPECT_EQ(sink.bytes, expected.substr(0, sink.bytes.size()));
  // Before the close, only whole buffers may have gone out, each in one write; the remainder
  // follows at close.
  EXPECT_EQ(sink.bytes.size() % kTextBufferSize, 0u);
  EXPECT_EQ(sink.writes, static_cast<int>(sink.bytes.size() / kTextBufferSize));
  writer.close();
  EXPECT_EQ(sink.bytes, expected);
}

TEST(TextLines, CreateEmptiesAtOnceAndWriterBuffersUntilFullOrClose) {
  TempDir dir;
  std::string path = dir.write("f.txt", "old content\r\n");
  LineWriter writer;
  writer.open(test::createFile(path), path);
  EXPECT_EQ(readFile(path), "");
  writer.writeLine("one");
  EXPECT_EQ(readFile(path), "");  // still in the buffer
  std::string big(kTextBufferSize, 'b');
  writer.writeLine(big);
  EXPECT_GE(readFile(path).size(), kTextBufferSize);  // a full buffer went out
  writer.writeLine("two");
  writer.close();
  EXPECT_EQ(readFile(path), "one\r\n" + big + "\r\ntwo\r\n");
  EXPECT_FALSE(writer.isOpen());
}

TEST(TextLines, WriterKeepsOrderAroundHugeWrites) {
  Sink sink;
  LineWriter writer;
  writer.open(std::make_unique<RecordingFile>(&sink), "-");
  std::string expected;
  // The sizes mix lines that fit behind waiting bytes with lines as large as the buffer or larger,
  // where writing directly without first sending the waiting bytes would break the order.
  for (size_t size : {size_t{10}, 3 * kTextBufferSize, size_t{5}, kTextBufferSize - 7, size_t{2},
                      kTextBufferSize}) {
    std::string line(size, static_cast<char>('a' + size % 26));
    writer.writeLine(line);
    expected += line + "\r\n";
  }
  writer.write("tail");
  expected += "tail";
  writer.close();
  EXPECT_EQ(sink.bytes, expected);
  EXPECT_TRUE(sink.closed);
  // The total is five buffers and 26 bytes. Writing text and line end separately for each of the
  // six lines would already take 12 writes.
  EXPECT_LT(sink.writes, 12);  // never one write per line
}

// A write the file refuses surfaces at the writeLine that fills the buffer,
// or at close; the file is released either way.
TEST(TextLines, WriteFailureSurfacesAtWriteLineOrClose) {
  {
    // Declared before the writer, so it is destroyed after it and the file's pointer to it stays
    // valid throughout.
    Sink sink;
    LineWriter writer;
    writer.open(std::make_unique<RecordingFile>(&sink, platform::err::kDiskFull), "out");
    writer.writeLine("short");
    // The short line only reached the buffer, so the first real write, and with it the refusal,
    // happens in close.
    EXPECT_TRUE(test::throwsIoError([&] { writer.close(); }, 112, "I/O error 112", "out"));
    EXPECT_TRUE(sink.closed);
    EXPECT_FALSE(writer.isOpen());
  }
  {
    Sink sink;
    LineWriter writer;
    writer.open(std::make_unique<RecordingFile>(&sink, platform::err::kDiskFull), "out");
    // This line fills the buffer by itself, so the error comes out of writeLine without waiting
    // for close.
    EXPECT_THROW(writer.writeLine(std::string(kTextBufferSize, 'x')), IoError);
  }
}

TEST(TextLines, ReaderOnFileHeldByOurWriterFailsWithSharingViolation) {
  TempDir dir;
  std::string path = dir / "held.txt";
  LineWriter writer;
  writer.open(test::createFile(path), path);
  LineReader reader;
  EXPECT_TRUE(test::throwsIoError([&] { reader.open(path); }, 32, "I/O error 32", path));
  EXPECT_FALSE(reader.isOpen());
  writer.close();
  reader.open(path);  // free again once the writer is closed
  EXPECT_TRUE(reader.atEnd());
  reader.close();
}

TEST(TextLines, FailedOpensGiveTheirCodeAndLeaveTheObjectClosed) {
  TempDir dir;
  std::string readOnly = dir.write("ro.txt", "x");
  ASSERT_EQ(platform::fs().setAttributes(readOnly, platform::attr::kReadOnly), 0);
  std::string missing = dir / "missing.txt";
  std::string inMissingFolder = dir / "nofolder/f.txt";

  struct Row {
    const char* what;
    std::string path;
    int code;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"read", missing, 2, "File not found"},
      {"read", inMissingFolder, 3, "Invalid filename"},
      {"create", inMissingFolder, 3, "Invalid filename"},
      {"create", readOnly, 5, "File access denied"},
      {"probe", readOnly, 5, "File access denied"},
      {"probe", missing, 2, "File not found"},
      {"probe", inMissingFolder, 3, "Invalid filename"},
  };
  for (const Row& r : rows) {
    LineReader reader;
    LineWriter writer;
    std::unique_ptr<platform::File> probe;  // shares reading and writing
    const std::string what = r.what;
    EXPECT_TRUE(test::throwsIoError(
        [&] {
          if (what == "read") reader.open(r.path);
          if (what == "create") writer.open(test::createFile(r.path), r.path);
          if (what == "probe")
            probe = test::openFile(r.path, platform::kRead | platform::kWrite,
                                   platform::kShareRead | platform::kShareWrite,
                                   platform::Disposition::kOpenExisting);
        },
        r.code, r.message, r.path))
        << r.what << " " << r.path;
    EXPECT_FALSE(reader.isOpen() || writer.isOpen() || probe);
  }
  EXPECT_EQ(readFile(readOnly), "x");  // the refused create did not empty it

  LineReader reader;  // a read-only file can still be read
  reader.open(readOnly);
  EXPECT_EQ(readAll(reader), std::vector<std::string>{"x"});
  reader.close();
}

TEST(TextLines, CreatingANewFileRefusesAnExistingName) {
  TempDir dir;
  std::string path = dir.write("f.txt", "keep");
  LineWriter writer;
  EXPECT_TRUE(test::throwsIoError(
      [&] { writer.open(test::createFile(path, platform::Disposition::kCreateNew), path); }, 183));
  EXPECT_EQ(readFile(path), "keep");
  writer.open(test::createFile(dir / "new.txt", platform::Disposition::kCreateNew),
              dir / "new.txt");
  writer.writeLine("n");
  writer.close();
  EXPECT_EQ(readFile(dir / "new.txt"), "n\r\n");
}

TEST(TextLines, FileSizesReachBeyondTwoGigabytes) {
  TempDir dir;
  std::string small = dir.write("small.txt", "12345");
  std::string large = dir.write("large.bin", "");
  std::filesystem::resize_file(large, (int64_t{3} << 30) + 1);  // sparse
  for (const auto& [path, size] :
       std::vector<std::pair<std::string, int64_t>>{{small, 5}, {large, (int64_t{3} << 30) + 1}}) {
    const std::unique_ptr<platform::File> file =
        test::openFile(path, platform::kRead, platform::kShareRead | platform::kShareWrite,
                       platform::Disposition::kOpenExisting);
    int64_t measured = -1;
    EXPECT_EQ(file->size(&measured), 0);
    EXPECT_EQ(measured, size);
  }
}

}  // namespace
}  // namespace quorvin
