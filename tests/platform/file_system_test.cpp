#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/error_text.h"
#include "tests/support/temp_dir.h"

namespace quorvin::platform {
namespace {

using test::readFile;
using test::TempDir;

// Returns the open File, or null on failure, with the code in rc when the caller passes one.
std::unique_ptr<File> openOrNull(const std::string& path, unsigned access, unsigned share,
                                 Disposition d = Disposition::kOpenExisting, int* rc = nullptr) {
  std::unique_ptr<File> f;
  int code = fs().open(path, access, share, d, &f);
  if (rc) *rc = code;
  return f;
}

// Gives just the result code. The File is destroyed on return, so a successful open leaves no hold
// behind for the next check.
int openCode(const std::string& path, unsigned access, unsigned share,
             Disposition d = Disposition::kOpenExisting) {
  int rc = -1;
  auto f = openOrNull(path, access, share, d, &rc);
  EXPECT_EQ(rc == 0, f != nullptr);
  return rc;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string readAll(File& f) {
  std::string out;
  // The tiny buffer forces many reads and a partial last one: 100000 bytes are 14285 full buffers
  // and 5 bytes over.
  char buf[7];
  size_t got = 0;
  while (f.read(buf, sizeof buf, &got) == 0 && got > 0) out.append(buf, got);
  return out;
}

TEST(FileSystemTest, ReadWriteAndSize) {
  TempDir dir;
  std::string path = dir / "a.txt";
  auto w = openOrNull(path, kWrite, kShareRead, Disposition::kCreateAlways);
  ASSERT_TRUE(w);
  std::string content(100000, 'x');
  // A zero byte and 0xFF must survive, so neither string endings nor text conversion may affect
  // the data.
  content[5] = '\0';
  content[99999] = '\xFF';
  ASSERT_EQ(w->write(content.data(), content.size()), 0);
  int64_t size = -1;
  ASSERT_EQ(w->size(&size), 0);
  EXPECT_EQ(size, 100000);
  ASSERT_EQ(w->close(), 0);
  EXPECT_EQ(w->close(), err::kInvalidHandle);

  auto r = openOrNull(path, kRead, kShareRead);
  ASSERT_TRUE(r);
  EXPECT_EQ(readAll(*r), content);
  EXPECT_EQ(r->close(), 0);
}

TEST(FileSystemTest, NewFilesGetModeFromUmask) {
  TempDir dir;
  // A new file asks for 0666, and the mask 027 leaves 0640. The umask belongs to the whole
  // process, so it is put back before an assertion can leave the test.
  mode_t old = ::umask(027);
  auto f = openOrNull(dir / "new", kWrite, kShareRead, Disposition::kCreateAlways);
  ::umask(old);
  ASSERT_TRUE(f);
  EXPECT_EQ(modeOf(dir / "new"), 0640u);
}

TEST(FileSystemTest, ErrorNumbers) {
  TempDir dir;
  std::string file = dir.write("a.txt", "abc");
  std::string ro = dir.write("ro.txt", "keep");
  ::chmod(ro.c_str(), 0444);
  std::string hidden = dir.write(".hidden", "keep");
  dir.mkdir("sub");

  // A missing last name gives file not found; a missing folder, or a plain file used as a folder,
  // gives path not found.
  EXPECT_EQ(openCode(dir / "missing.txt", kRead, kShareRead), err::kFileNotFound);
  EXPECT_EQ(openCode(dir / "nofolder/a.txt", kRead, kShareRead), err::kPathNotFound);
  EXPECT_EQ(openCode(dir / "a.txt/x", kRead, kShareRead), err::kPathNotFound);
  EXPECT_EQ(openCode(dir / "nofolder/a.txt", kWrite, kShareRead, Disposition::kCreateAlways),
            err::kPathNotFound);
  // Read-only holds also for root.
  EXPECT_EQ(openCode(ro, kRead | kWrite, kShareRead | kShareWrite), err::kAccessDenied);
  // The refusal must come before the file is emptied, which the content checks below confirm.
  EXPECT_EQ(openCode(ro, kWrite, kShareRead, Disposition::kCreateAlways), err::kAccessDenied);
  EXPECT_EQ(openCode(ro, kRead, kShareRead), 0);
  // As on Windows, CreateAlways without the hidden attribute is refused on an existing hidden
  // file.
  EXPECT_EQ(openCode(hidden, kWrite, kShareRead, Disposition::kCreateAlways), err::kAccessDenied);
  EXPECT_EQ(openCode(dir / "sub", kRead, kShareRead), err::kAccessDenied);
  EXPECT_EQ(openCode(dir / "sub", kWrite, kShareRead, Disposition::kCreateAlways),
            err::kAccessDenied);
  EXPECT_EQ(openCode(file, kWrite, kShareRead, Disposition::kCreateNew), err::kAlreadyExists);
  EXPECT_EQ(readFile(ro), "keep");
  EXPECT_EQ(readFile(hidden), "keep");

  // A POSIX unlink looks at the folder's permissions, not the file's, so this refusal has to be
  // made separately.
  EXPECT_EQ(fs().remove(ro), err::kAccessDenied);
  EXPECT_EQ(fs().remove(dir / "missing.txt"), err::kFileNotFound);
  EXPECT_EQ(fs().remove(dir / "nofolder/x"), err::kPathNotFound);
  EXPECT_EQ(fs().remove(dir / "sub"), err::kAccessDenied);
  // A POSIX rename would silently replace the target; here an existing one is an error, and both
  // files stay as they were.
  EXPECT_EQ(fs().rename(file, ro), err::kAlreadyExists);
  EXPECT_EQ(fs().rename(dir / "missing.txt", dir / "b.txt"), err::kFileNotFound);
  EXPECT_EQ(fs().rename(file, dir / "nofolder/b.txt"), err::kPathNotFound);
  EXPECT_EQ(readFile(file), "abc");
  EXPECT_EQ(readFile(ro), "keep");
}

TEST(FileSystemTest, ErrorTextNamesTheFailure) {
  EXPECT_EQ(errorText(err::kFileNotFound), "file not found");
  EXPECT_EQ(errorText(err::kAccessDenied), "access denied");
  EXPECT_EQ(errorText(err::kDiskFull), "disk full");
  EXPECT_EQ(errorText(err::kSharingViolation), "sharing violation: the file is in use");
  // A failure without a Windows number keeps a number and words of its own.
  EXPECT_EQ(errorText(0x20000000 | ENOTSOCK), "socket operation on non-socket");
  // A number without known words falls back to the number itself.
  EXPECT_EQ(errorText(987654), "error 987654");
}

TEST(FileSystemTest, CreateAlwaysEmptiesAtOnce) {
  TempDir dir;
  std::string path = dir.write("a.txt", "old content");
  auto w = openOrNull(path, kWrite, kShareRead, Disposition::kCreateAlways);
  ASSERT_TRUE(w);
  // Read while the writer is still open and has written nothing, so the emptying belongs to the
  // open itself.
  EXPECT_EQ(readFile(path), "");
}

TEST(FileSystemTest, RefusedCreateLeavesContent) {
  TempDir dir;
  std::string path = dir.write("a.txt", "old content");
  auto reader = openOrNull(path, kRead, kShareRead);
  ASSERT_TRUE(reader);
  // The share check must precede the emptying; otherwise a refused open would already have
  // destroyed what the reader is using.
  EXPECT_EQ(openCode(path, kWrite, kShareRead, Disposition::kCreateAlways), err::kSharingViolation);
  EXPECT_EQ(readFile(path), "old content");
  // The same file under a second name is the same file.
  ASSERT_EQ(::link(path.c_str(), (dir / "other").c_str()), 0);
  // Holds follow the file's identity rather than its path, so a hard link gives no way round them.
  EXPECT_EQ(openCode(dir / "other", kWrite, kShareRead, Disposition::kCreateAlways),
            err::kSharingViolation);
  EXPECT_EQ(readFile(path), "old content");
}

// Holder access/share against a second open's access/share.
TEST(FileSystemTest, SharingMatrix) {
  constexpr unsigned R = kRead, W = kWrite, SR = kShareRead, SW = kShareWrite;
  constexpr unsigned SD = kShareDelete;
  struct Case {
    unsigned heldAccess, heldShare, access, share;
    int expected;
    const char* what;
  };
  // An open succeeds when each side's share covers the other's access; 32 is the Windows sharing
  // violation. A writer sharing read blocks a reader that shares only read, because the reader
  // does not allow the writer's access. Once the reader also shares write, both directions fit and
  // the result is 0.
  const Case cases[] = {
      {R, SR, R, SR, 0, "two readers"},
      {W, SR, R, SR, 32, "reader on a file our writer holds"},
      {W, SR, R, SR | SW, 0, "an open that lets others write may read"},
      {R, SR, W, SR, 32, "writer on a file our reader holds"},
      {R, SR, R | W, SR | SW, 32, "probe on a file our reader holds"},
      {R | W, SR | SW, R, SR, 32, "reader on a file our probe holds"},
      {R | W, SR | SW, R | W, SR | SW, 0, "two probes"},
      {W, SR, R | W, SR | SW, 32, "probe on a file our writer holds"},
      {R | W, SR | SW, W, SR, 32, "writer on a file our probe holds"},
      {R, kShareNone, R, SR, 32, "exclusive holder"},
      {R, SR | SW | SD, W, SW, 32, "writer must share read with a reader"},
      {R, SR | SW | SD, W, SR, 0, "holder shares write, new open shares read"},
  };
  TempDir dir;
  std::string path = dir.write("f.txt", "content");
  for (const Case& c : cases) {
    // Held for one round of the loop only, so each case starts with a free file.
    auto held = openOrNull(path, c.heldAccess, c.heldShare);
    ASSERT_TRUE(held) << c.what;
    EXPECT_EQ(openCode(path, c.access, c.share), c.expected) << c.what;
  }
  // Everything above was released again.
  EXPECT_EQ(openCode(path, R | W, kShareNone), 0);
  EXPECT_EQ(readFile(path), "content");
}

TEST(FileSystemTest, HeldFilesCannotBeDeletedOrRenamed) {
  TempDir dir;
  std::string path = dir.write("f.txt", "content");
  std::string other = dir.write("g.txt", "other");
  {
    auto held = openOrNull(path, kRead, kShareRead);
    ASSERT_TRUE(held);
    EXPECT_EQ(fs().remove(path), err::kSharingViolation);
    EXPECT_EQ(fs().rename(path, dir / "h.txt"), err::kSharingViolation);
    EXPECT_EQ(fs().replace(path, other), err::kSharingViolation);
    EXPECT_EQ(fs().replace(other, path), err::kSharingViolation);
    EXPECT_EQ(readFile(path), "content");
    EXPECT_EQ(readFile(other), "other");
  }
  {
    // Through an open folder alike, and once nothing is held any more.
    std::unique_ptr<Folder> folder;
    ASSERT_EQ(fs().openFolder(dir.path(), &folder), 0);
    auto held = openOrNull(path, kRead, kShareRead);
    ASSERT_TRUE(held);
    EXPECT_EQ(folder->rename("f.txt", "h.txt"), err::kSharingViolation);
    held.reset();
    EXPECT_EQ(folder->rename("f.txt", "h.txt"), 0);
    EXPECT_EQ(folder->rename("h.txt", "f.txt"), 0);
    EXPECT_EQ(readFile(path), "content");
  }
  {
    auto held = openOrNull(path, kRead, kShareRead | kShareDelete);
    ASSERT_TRUE(held);
    EXPECT_EQ(fs().rename(path, dir / "h.txt"), 0);
    EXPECT_EQ(fs().remove(dir / "h.txt"), 0);
  }
  {
    // A writer closed with close() releases its hold at once.
    auto w = openOrNull(other, kWrite, kShareRead, Disposition::kCreateAlways);
    ASSERT_TRUE(w);
    EXPECT_EQ(fs().remove(other), err::kSharingViolation);
    EXPECT_EQ(w->close(), 0);
    EXPECT_EQ(fs().remove(other), 0);
  }
}

// A swap of two names, through a folder and by paths: each name then leads
// to the other file; a name that is missing, or a file held without delete
// sharing, leaves both as they were. Nothing holds a name against other
// processes here, so no file is moved aside by its held name.
TEST(FileSystemTest, ExchangeSwapsTwoNames) {
  TempDir dir;
  const std::string a = dir.write("a", "first");
  const std::string b = dir.write("b", "second");
  std::unique_ptr<Folder> folder;
  ASSERT_EQ(fs().openFolder(dir.path(), &folder), 0);
  FileStamp stamp;
  ASSERT_EQ(fs().fileStamp(a, &stamp), 0);

  ASSERT_EQ(folder->exchange("a", "b"), 0);
  EXPECT_EQ(readFile(a), "second");
  EXPECT_EQ(readFile(b), "first");
  ASSERT_EQ(fs().exchange(a, b), 0);
  EXPECT_EQ(readFile(a), "first");

  EXPECT_EQ(folder->exchange("a", "missing"), err::kFileNotFound);
  {
    auto held = openOrNull(b, kRead, kShareRead);
    ASSERT_TRUE(held);
    EXPECT_EQ(folder->exchange("a", "b"), err::kSharingViolation);
  }
  EXPECT_EQ(readFile(a), "first");
  EXPECT_EQ(readFile(b), "second");
  EXPECT_EQ(folder->moveAside("a", "c", stamp), err::kNotSupported);
  EXPECT_EQ(fs().moveAside(a, dir / "c", stamp), err::kNotSupported);
  EXPECT_FALSE(test::exists(dir / "c"));
}

}  // namespace
}  // namespace quorvin::platform
