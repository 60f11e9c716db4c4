// Standard streams, the errno mapping, and opens from several threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/error_numbers.h"
#include "tests/support/temp_dir.h"

namespace quorvin::platform {
namespace {

using test::TempDir;

// Points a standard descriptor at another one for the life of the object.
class Redirect {
 public:
  // The original descriptor is duplicated before the body overwrites it, and the destructor puts
  // it back from that copy. Declare the object before the stream File that uses it, so that the
  // File goes first.
  Redirect(int standardFd, int to) : fd_(standardFd), saved_(::dup(standardFd)) {
    ::dup2(to, standardFd);
  }
  ~Redirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

TEST(StreamsTest, StandardOutputAndInputOverPipes) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // Line ends, 0x1A and 0xFF must pass unchanged: no translation, and no byte taken as the end of
  // the text.
  std::string text = "line one\r\n\x1A\xFF";
  {
    Redirect r(STDOUT_FILENO, p[1]);
    auto out = standardOutput();
    ASSERT_EQ(out->write(text.data(), text.size()), 0);
    EXPECT_EQ(out->close(), 0);
  }
  ::close(p[1]);
  {
    Redirect r(STDIN_FILENO, p[0]);
    auto in = standardInput();
    std::string got;
    // Small on purpose: the 12 bytes need at least three reads. The loop then ends on a successful
    // read of 0 bytes, which a pipe gives once every write end is closed; that is why stdout was
    // restored and p[1] closed first.
    char buf[4];
    size_t n = 0;
    while (in->read(buf, sizeof buf, &n) == 0 && n > 0) got.append(buf, n);
    EXPECT_EQ(got, text);
    EXPECT_EQ(in->close(), 0);
  }
  // Closing the stream Files left the descriptor open.
  EXPECT_NE(::fcntl(p[0], F_GETFD), -1);
  ::close(p[0]);
}

TEST(StreamsTest, WritingToAClosedPipeFails) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  // The read end is already closed, so nothing can take what is written.
  Redirect r(STDOUT_FILENO, p[1]);
  ::close(p[1]);
  auto out = standardOutput();
  EXPECT_EQ(out->write("x", 1), err::kBrokenPipe);  // SIGPIPE is ignored by the test main
}

// Standard input has a place to read from only when it is a file, and that
// place is where the file stood, not its start.
TEST(StreamsTest, StandardInputSeeksOnlyOnAFile) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    Redirect r(STDIN_FILENO, p[0]);
    int64_t at = -1;
    EXPECT_EQ(standardInput()->position(&at), err::kNotSupported);
    EXPECT_EQ(standardInput()->seek(0), err::kNotSupported);
  }
  ::close(p[0]);
  ::close(p[1]);

  TempDir dir;
  int fd = ::open(dir.write("in.txt", "skip\nrest").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Moves past "skip" and its line end, 4 + 1 = 5 bytes, before the descriptor becomes standard
  // input.
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  {
    Redirect r(STDIN_FILENO, fd);
    auto in = standardInput();
    int64_t at = -1;
    ASSERT_EQ(in->position(&at), 0);
    EXPECT_EQ(at, 5);
    char buf[16];
    size_t n = 0;
    ASSERT_EQ(in->read(buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "rest");
    // The position is an offset in the file, 5, and not one counted from where the stream began;
    // going back to it gives "rest" again.
    ASSERT_EQ(in->seek(at), 0);
    ASSERT_EQ(in->read(buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "rest");
  }
  ::close(fd);
}

TEST(StreamsTest, ErrnoMapping) {
  struct Case {
    int e;
    int code;
  };
  // The codes are written as numbers, so a changed constant would not go unnoticed. An errno
  // without a code of its own, as in the last row, keeps its number with 0x20000000 added.
  const Case cases[] = {
      {EACCES, 5},
      {EPERM, 5},
      {EROFS, 5},
      {EISDIR, 5},
      {EMFILE, 4},
      {ENFILE, 4},
      {ENOSPC, 112},
      {EDQUOT, 112},
      {EEXIST, 183},
      {ENOTDIR, 3},
      {ENAMETOOLONG, 206},
      {EFBIG, 223},
      {ELOOP, 1921},
      {EIO, 1117},
      {EBUSY, 170},
      {ENOTEMPTY, 145},
      {EINVAL, 87},
      {ENOMEM, 8},
      {ENOTSOCK, 0x20000000 | ENOTSOCK},
  };
  for (const Case& c : cases) EXPECT_EQ(posix::errorFromErrno(c.e), c.code) << c.e;
  TempDir dir;
  // ENOENT alone does not say what is missing, so the path decides: 2 if its folder exists, 3 if
  // the folder is missing too. A bare name counts as lying in the current folder.
  EXPECT_EQ(posix::errorFromErrno(ENOENT, dir / "missing"), 2);
  EXPECT_EQ(posix::errorFromErrno(ENOENT, dir / "missing/x"), 3);
  EXPECT_EQ(posix::errorFromErrno(ENOENT, "missing-in-current-folder"), 2);
}

TEST(StreamsTest, OnlyOrdinaryFilesOpen) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::unique_ptr<File> f;
  // Nobody writes the pipe: an open that waited for a writer would hang here.
  EXPECT_EQ(fs().open(dir / "fifo", kRead, kShareRead, Disposition::kOpenExisting, &f),
            err::kAccessDenied);
  EXPECT_EQ(fs().open(dir / "fifo", kRead | kWrite, kShareRead | kShareWrite,
                      Disposition::kOpenExisting, &f),
            err::kAccessDenied);
  EXPECT_EQ(fs().open(dir / "fifo", kWrite, kShareRead, Disposition::kCreateAlways, &f),
            err::kAccessDenied);
  // No failed open may leave a File behind.
  EXPECT_FALSE(f);
}

// Eight threads try 500 times each to open one file without sharing. An attempt must either hold
// the file alone or fail with a sharing violation.
TEST(StreamsTest, ExclusiveOpensFromManyThreads) {
  TempDir dir;
  std::string path = dir.write("shared", "x");
  std::atomic<int> holders{0}, maxHolders{0}, successes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        std::unique_ptr<File> f;
        int rc = fs().open(path, kRead | kWrite, kShareNone, Disposition::kOpenExisting, &f);
        if (rc == err::kSuccess) {
          int now = ++holders;
          int seen = maxHolders.load();
          // Raises the maximum without a lock. A failed exchange loads the current value into
          // seen, so the loop ends as soon as the stored maximum is no lower than now.
          while (now > seen && !maxHolders.compare_exchange_weak(seen, now)) {
          }
          ++successes;
          // Counted down before the close. The other way round, another thread could open the file
          // in between and be counted as a second holder.
          --holders;
          f->close();
        } else {
          EXPECT_EQ(rc, err::kSharingViolation);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(maxHolders.load(), 1);
  // Without this, a run in which every open was refused would pass.
  EXPECT_GT(successes.load(), 0);
  EXPECT_EQ(fs().remove(path), 0);  // every hold was released
}

}  // namespace
}  // namespace quorvin::platform
