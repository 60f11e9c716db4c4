// quorvin-clean - as a stream: block boundaries anywhere, a slow or endless
// producer, a reader that goes away or a full disk, and bounded memory
// whatever the line length. POSIX only: pipes, /dev/full and the child's
// resource use.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/same_bytes.h"

namespace quorvin::test {
namespace {

// The bytes the filter reads at once from a file; the boundary cases put
// the place where one read ends inside each thing the rules look at.
constexpr size_t kReadSize = 256 * 1024;
// The most memory the filter may use, as the peak resident size of the process.
constexpr long kMemoryBoundKib = 16 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Streamed {
  int exitCode = -1;
  std::string out;
  size_t outBytes = 0;
  std::string err;
  long peakKib = 0;  // the child's peak resident size
  bool timedOut = false;
};

// Feeds the child's standard input: the next bytes, std::nullopt when there
// is nothing for now (asked again soon), "" to close it.
using Feed = std::function<std::optional<std::string>(const std::string& outSoFar)>;
// Sees each piece of the output as it comes; false closes the child's
// standard output.
using Take = std::function<bool(std::string_view piece)>;

// Runs quorvin-clean with args, fed through a pipe (or reading inputFile
// when given), writing to a pipe (or to outputPath when given). The output
// is kept in the result unless keep is false. The child's peak memory comes
// from the system (wait4); it counts what the test process held when it
// forked, so tests of memory hold nothing large themselves.
Streamed stream(const std::vector<std::string>& args, const Feed& feed, const Take& take,
                const std::string& inputFile = {}, const std::string& outputPath = {},
                bool keep = true, std::chrono::seconds limit = std::chrono::seconds(60)) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    int from = inputFile.empty() ? in[0] : open(inputFile.c_str(), O_RDONLY);
    int to = outputPath.empty() ? out[1] : open(outputPath.c_str(), O_WRONLY | O_TRUNC);
    if (from < 0 || to < 0) _exit(126);
    dup2(from, 0);
    dup2(to, 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv = {const_cast<char*>(QUORVIN_CLEAN_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  auto savedPipe = signal(SIGPIPE, SIG_IGN);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  int inFd = in[1], outFd = out[0], errFd = err[0];
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (!inputFile.empty()) {
    close(inFd);
    inFd = -1;
  }
  Streamed r;
  std::string pending;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (outFd >= 0 || errFd >= 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (inFd >= 0 && pending.empty()) {
      std::optional<std::string> next = feed(r.out);
      if (next && next->empty()) {
        close(inFd);
        inFd = -1;
      } else if (next) {
        pending = std::move(*next);
      }
    }
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0 && !pending.empty()) fds[n++] = {inFd, POLLOUT, 0};
    if (poll(fds, n, 10) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, pending.data(), pending.size());
        if (w > 0) pending.erase(0, static_cast<size_t>(w));
        if (w < 0 && errno != EAGAIN) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (fds[i].fd == outFd) {
        const std::string_view piece(buf, got > 0 ? static_cast<size_t>(got) : 0);
        if (keep) r.out += piece;
        r.outBytes += piece.size();
        if (got <= 0 || !take(piece)) {
          close(outFd);
          outFd = -1;
        }
      } else if (got > 0) {
        r.err.append(buf, static_cast<size_t>(got));
      } else {
        close(errFd);
        errFd = -1;
      }
    }
  }
  for (int fd : {inFd, outFd, errFd}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  signal(SIGPIPE, savedPipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.peakKib = usage.ru_maxrss;
  return r;
}

Feed once(std::string input) {
  return [input = std::move(input), sent = false](const std::string&) mutable {
    if (sent) return std::optional<std::string>("");
    sent = true;
    return std::optional<std::string>(input);
  };
}

bool takeAll(std::string_view) {
  return true;
}

class FilterStreamTest : public CliTest {
 protected:
  // Lines of x's, `size` bytes in all: nothing in them to clean.
  static std::string filler(size_t size) {
    std::string text;
    while (text.size() + 2 < size) {
      const size_t line = std::min<size_t>(70, size - text.size() - 2);
      text += std::string(line, 'x') + "\r\n";
    }
    text += std::string(size - text.size(), 'x');
    return text;
  }
};

// Each of the window's rules gives the same bytes wherever a read of a file
// ends inside what it looks at: a CR LF, a run of spaces, the word SCRIPT, a tag. (The file
// is read kReadSize bytes at a time; the same bytes go through a pipe.)
TEST_F(FilterStreamTest, ReadsMayEndAnywhere) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string text;
    std::string cleaned;
  } cases[] = {
      {"CR LF", {"--like-window", "-"}, "\r\na  \r\nb  c\r\n", "\r\na\r\nb c\r\n"},
      {"run of spaces", {"--like-window", "-"}, "\r\na          b\r\n", "\r\na b\r\n"},
      {"trailing run", {"--like-window", "-"}, "\r\na          \r\nb\r\n", "\r\na\r\nb\r\n"},
      {"the word",
       {"--like-window", "-"},
       "\r\n<script>\r\n  a  b\r\n</SCRIPT>\r\nc  d\r\n",
       "\r\n<script>\r\n  a  b\r\n</SCRIPT>\r\nc d\r\n"},
      {"a tag",
       {"--like-window", "-"},
       "\r\n<p  class=x>  y  <b\r\n  z>  w\r\n",
       "\r\n<p  class=x> y <b\r\n  z> w\r\n"},
      {"lone CR", {"--like-window", "-"}, "\r\na  \rb  \r", "\r\na\r\nb\r\n"},
      {"kept line ends",
       {"--like-window", "--keep-line-ends", "-"},
       "\r\na  \nb  \r\nc  \r",
       "\r\na\nb\r\nc\r"},
      {"plain", {"--like-window", "--plain", "-"}, "\r\n  a   b  \r\n", "\r\n  a   b\r\n"},
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << c.name << ", the read ends " << cut << " bytes in");
      const std::string head = filler(kReadSize - cut);
      const std::string input = head + c.text;
      const std::string expected = head + c.cleaned;
      const std::string file = write("in.txt", input);
      Streamed r = stream(c.args, once(""), takeAll, file);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(sameBytes(r.out, expected));
      if (cut % 5 == 0) {
        Streamed piped = stream(c.args, once(input), takeAll);
        EXPECT_TRUE(sameBytes(piped.out, expected));
      }
    }
  }
}

// Into a file the output is written beside the cleaning: the same bytes as
// into a pipe, for every rule, over many blocks.
TEST_F(FilterStreamTest, IntoAFileTheSameBytesAsIntoAPipe) {
  std::string input;
  for (int k = 0; input.size() < 3 * kReadSize; ++k)
    input += "<p  class=x>  a   b  </p>  " + std::to_string(k) + "  " + (k % 7 ? "\r\n" : "\n");
  const std::string file = write("in.txt", input);
  const std::string outPath = write("out.txt", "");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-"}, {"--like-window", "-"}, {"--plain", "-"}}) {
    SCOPED_TRACE(args.front());
    Streamed piped = stream(args, once(""), takeAll, file);
    Streamed filed = stream(args, once(""), takeAll, file, outPath);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(filed.exitCode, 0) << filed.err;
    EXPECT_LT(piped.out.size(), input.size());
    EXPECT_TRUE(sameBytes(readFile(outPath), piped.out));
  }
}

// A producer that writes a line and waits for it to come out before the
// next: the filter writes each line's output as the line comes.
TEST_F(FilterStreamTest, OutputFollowsASlowProducer) {
  const int lines = 5;
  int sent = 0;
  Feed feed = [&](const std::string& out) -> std::optional<std::string> {
    if (sent == lines) return std::string();
    if (out.size() < static_cast<size_t>(sent) * 8) return std::nullopt;  // "line N\r\n"
    return "line  " + std::to_string(sent++) + "  \r\n";
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-"}, {"--like-window", "-"}}) {
    SCOPED_TRACE(args[0]);
    sent = 0;
    Streamed r = stream(args, feed, takeAll, {}, {}, true, std::chrono::seconds(20));
    EXPECT_FALSE(r.timedOut) << "output waited for the end of the input";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "line 0\r\nline 1\r\nline 2\r\nline 3\r\nline 4\r\n");
  }
}

// An endless producer (yes) and a reader that stops after some megabytes:
// the filter streams all the way in bounded memory, writes no file, and
// ends with an error naming standard output when the reader goes.
TEST_F(FilterStreamTest, EndlessInputStoppedByTheReader) {
  TempDir temporary;
  setEnv("TMPDIR", temporary.path());
  std::string yes;
  for (int i = 0; i < 32768; ++i) yes += "y\n";
  const size_t enough = 24u << 20;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-"},
                                               {"--like-window", "-"},
                                               {"--keep-line-ends", "-"},
                                               {"--plain", "-"}}) {
    SCOPED_TRACE(args[0]);
    size_t seen = 0;
    bool same = true;
    Streamed r = stream(
        args, [&](const std::string&) { return std::optional<std::string>(yes); },
        [&](std::string_view piece) {
          for (char c : piece) same = same && c == (seen++ % 2 ? '\n' : 'y');
          return seen < enough;
        },
        {}, {}, false);
    EXPECT_FALSE(r.timedOut);
    EXPECT_GE(r.outBytes, enough);
    EXPECT_TRUE(same);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    if (!kSanitized) {
      EXPECT_LE(r.peakKib, kMemoryBoundKib);
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
  }
  unsetEnv("TMPDIR");
}

// A write that fails is an error with a message and status 3, as cat's is.
TEST_F(FilterStreamTest, AFullDiskIsAnError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const std::string& input : {std::string("a  b\r\n"), filler(3 * kReadSize)}) {
    Streamed r = stream({"-"}, once(input), takeAll, {}, "/dev/full");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
  }
}

// One line of 64 MiB (LF alone ends no line, by the window's rules):
// cleaned with memory bounded,
// from a pipe where the rules allow it and from a file where the line must
// be read twice; from a pipe, where the line's rule depends on its end, a
// clear error. The line is made and checked piece by piece, so that the
// test holds nothing large when it starts the filter.
TEST_F(FilterStreamTest, OneHugeLineInBoundedMemory) {
  const std::string unit = "<p  a>x  y\n";
  const std::string collapsedUnit = "<p  a>x y\n";
  const size_t units = (64u << 20) / unit.size();
  // The line, with the word at its start when word is true.
  auto piece = [&](size_t first, size_t count, bool word) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += unit;
    if (word && first == 0) text.replace(0, 6, "script");
    return text;
  };
  auto feedLine = [&](bool word) {
    return [&, word, sent = size_t{0}](const std::string&) mutable -> std::optional<std::string> {
      if (sent == units) return std::string();
      const size_t count = std::min<size_t>(6000, units - sent);
      std::string text = piece(sent, count, word);
      sent += count;
      return text;
    };
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool word;
    bool collapsed;
    bool fromFile;
    int status;
  } cases[] = {
      {"plain, pipe", {"--like-window", "--plain", "-"}, false, false, false, 0},
      {"markup with the word, pipe", {"--like-window", "-"}, true, false, false, 0},
      {"markup without it, file", {"--like-window", "-"}, false, true, true, 0},
      {"markup without it, pipe", {"--like-window", "-"}, false, true, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file;
    if (c.fromFile) {
      file = write("huge.txt", "");
      FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      for (size_t sent = 0; sent < units; sent += 6000) {
        const std::string text = piece(sent, std::min<size_t>(6000, units - sent), c.word);
        std::fwrite(text.data(), 1, text.size(), f);
      }
      std::fclose(f);
    }
    // The expected output: each unit as cleaned, then CR LF.
    const std::string& outUnit = c.collapsed ? collapsedUnit : unit;
    const size_t outSize = units * outUnit.size() + 2;
    size_t seen = 0;
    size_t firstWrong = std::string::npos;
    Take check = [&](std::string_view got) {
      for (char b : got) {
        const size_t body = units * outUnit.size();
        char want = seen < body ? outUnit[seen % outUnit.size()] : '\0';
        if (seen >= body && seen < outSize) want = "\r\n"[seen - body];
        if (c.word && seen < 6) want = "script"[seen];
        if (b != want && firstWrong == std::string::npos) firstWrong = seen;
        ++seen;
      }
      return true;
    };
    Streamed r = stream(c.args, c.fromFile ? once("") : feedLine(c.word), check, file, {}, false);
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    EXPECT_EQ(firstWrong, std::string::npos) << "output differs at offset " << firstWrong;
    if (c.status == 0) {
      EXPECT_EQ(r.outBytes, outSize);
    } else {
      EXPECT_NE(r.err.find("as a file"), std::string::npos) << r.err;
      EXPECT_LT(r.outBytes, 100u);
    }
    if (!kSanitized) {
      EXPECT_LE(r.peakKib, kMemoryBoundKib);
    }
  }
}

// A file of one line of 64 MiB, cleaned in place by each rule, in memory
// bounded as the filter's is; the line is made and checked piece by piece.
TEST_F(FilterStreamTest, AFileOfOneHugeLineIsCleanedInBoundedMemory) {
  const std::string unit = "<p  a>x  y ";
  const size_t units = (64u << 20) / unit.size();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string cleanedUnit;
  } cases[] = {
      {"defaults", {}, "<p  a>x y "},
      {"the window's markup mode", {"--like-window"}, "<p  a>x y "},
      {"plain", {"--plain"}, unit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = root() + "/huge";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/huge.htm";
    {
      std::string piece;
      for (size_t i = 0; i < 6000; ++i) piece += unit;
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      for (size_t sent = 0; sent < units; sent += 6000)
        std::fwrite(piece.data(), 1, std::min<size_t>(6000, units - sent) * unit.size(), f);
      std::fclose(f);
    }
    std::vector<std::string> args = c.options;
    args.push_back("--no-backup");
    args.push_back(dir);
    Streamed r = stream(args, once(""), takeAll);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Each unit as cleaned, the last one's trailing space gone, then CR LF.
    const size_t body = units * c.cleanedUnit.size() - 1;
    EXPECT_EQ(std::filesystem::file_size(path), body + 2);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<char> got(1 << 16);
    size_t seen = 0;
    size_t firstWrong = std::string::npos;
    for (size_t n; (n = std::fread(got.data(), 1, got.size(), f)) > 0;) {
      for (size_t k = 0; k < n; ++k, ++seen) {
        const char want =
            seen < body ? c.cleanedUnit[seen % c.cleanedUnit.size()] : "\r\n"[seen - body];
        if (got[k] != want && firstWrong == std::string::npos) firstWrong = seen;
      }
    }
    std::fclose(f);
    EXPECT_EQ(firstWrong, std::string::npos) << "the file differs at offset " << firstWrong;
    if (!kSanitized) {
      EXPECT_LE(r.peakKib, kMemoryBoundKib);
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace quorvin::test
