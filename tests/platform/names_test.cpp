// Deleting, renaming, replacing, linking and permissions of names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace quorvin::platform {
namespace {

using test::exists;
using test::readFile;
using test::TempDir;

// lstat looks at the name itself and does not follow a link. The mask drops the file type and
// keeps the permission, set-id and sticky bits.
mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(NamesTest, RenameNeverReplaces) {
  TempDir dir;
  std::string a = dir.write("a", "A");
  std::string b = dir.write("b", "B");
  // POSIX rename() would silently overwrite b here, so the refusal has to come from fs().rename
  // itself.
  EXPECT_EQ(fs().rename(a, b), err::kAlreadyExists);
  EXPECT_EQ(readFile(a), "A");
  EXPECT_EQ(readFile(b), "B");
  // A read-only file may be renamed, and keeps its bits.
  ::chmod(a.c_str(), 0444);
  ASSERT_EQ(fs().rename(a, dir / "c"), 0);
  EXPECT_FALSE(exists(a));
  EXPECT_EQ(readFile(dir / "c"), "A");
  EXPECT_EQ(modeOf(dir / "c"), 0444u);
  // Folders too.
  dir.mkdir("d1/x");
  dir.mkdir("d2");
  // d2 is empty, a case in which POSIX rename() would put d1 in its place.
  EXPECT_EQ(fs().rename(dir / "d1", dir / "d2"), err::kAlreadyExists);
  EXPECT_EQ(fs().rename(dir / "d1", dir / "d3"), 0);
  EXPECT_TRUE(exists(dir / "d3/x"));
}

TEST(NamesTest, ReplaceTakesThePlaceOfTheTarget) {
  TempDir dir;
  std::string from = dir.write("QUORVIN2.TMP", "new");
  std::string to = dir.write("page.htm", "old");
  // A second name for the old file. If replace wrote the new bytes into the existing file instead
  // of exchanging the name, old-link would read "new" as well.
  ASSERT_EQ(::link(to.c_str(), (dir / "old-link").c_str()), 0);
  ASSERT_EQ(fs().replace(from, to), 0);
  EXPECT_EQ(readFile(to), "new");
  EXPECT_FALSE(exists(from));
  EXPECT_EQ(readFile(dir / "old-link"), "old");  // the old file itself is untouched
  // Missing target: a plain move.
  ASSERT_EQ(fs().replace(to, dir / "moved"), 0);
  EXPECT_EQ(readFile(dir / "moved"), "new");
  EXPECT_EQ(fs().replace(dir / "missing", dir / "moved"), err::kFileNotFound);
  // A read-only target is not deleted by replacing it.
  std::string ro = dir.write("ro", "keep");
  ::chmod(ro.c_str(), 0444);
  // POSIX rename() asks for write permission on the folder, not on the target file, so a read-only
  // target is refused only if replace looks at it first.
  EXPECT_EQ(fs().replace(dir / "moved", ro), err::kAccessDenied);
  EXPECT_EQ(readFile(ro), "keep");
  dir.mkdir("folder");
  EXPECT_EQ(fs().replace(dir / "moved", dir / "folder"), err::kAccessDenied);
  // Neither refused replace used up its source.
  EXPECT_EQ(readFile(dir / "moved"), "new");
}

TEST(NamesTest, HardLink) {
  TempDir dir;
  std::string a = dir.write("a", "A");
  dir.write("taken", "T");
  ASSERT_EQ(fs().hardLink(a, dir / "b"), 0);
  struct stat sa, sb;
  ASSERT_EQ(::stat(a.c_str(), &sa), 0);
  ASSERT_EQ(::stat((dir / "b").c_str(), &sb), 0);
  // Equal inode numbers show that b is another name of the same file and not a copy.
  EXPECT_EQ(sa.st_ino, sb.st_ino);
  EXPECT_EQ(fs().hardLink(a, dir / "taken"), err::kAlreadyExists);
  EXPECT_EQ(readFile(dir / "taken"), "T");
  EXPECT_EQ(fs().hardLink(dir / "missing", dir / "c"), err::kFileNotFound);
  // The source exists here; it is the folder of the new name that is missing, hence a path error
  // and not a file error.
  EXPECT_EQ(fs().hardLink(a, dir / "nofolder/c"), err::kPathNotFound);
  dir.mkdir("folder");
  EXPECT_EQ(fs().hardLink(dir / "folder", dir / "c"), err::kAccessDenied);
}

TEST(NamesTest, CopyPermissions) {
  TempDir dir;
  std::string from = dir.write("from", "x");
  std::string to = dir.write("to", "y");
  // One target goes through all four modes, so a copy has to clear bits as well as set them. 0400
  // leaves it without write permission before 02750, which carries set-group-id, is copied onto
  // it.
  for (mode_t m : {mode_t(0464), mode_t(0400), mode_t(02750), mode_t(0600)}) {
    ASSERT_EQ(::chmod(from.c_str(), m), 0);
    ASSERT_EQ(fs().copyPermissions(from, to), 0);
    EXPECT_EQ(modeOf(to), m) << std::oct << m;
  }
  // Giving a file to another owner takes root, so other users skip this part. The ids need no
  // account behind them.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(from.c_str(), 1234, 5678), 0);
    ASSERT_EQ(fs().copyPermissions(from, to), 0);
    struct stat st;
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    // Bits that already match still come back after the change of owner cleared set-id.
    ASSERT_EQ(::chmod(from.c_str(), 02750), 0);
    // The target starts with the right bits but the wrong owner. A copy that compared modes first
    // and skipped the chmod would lose set-group-id when the owner changes.
    ASSERT_EQ(::chown(to.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(to.c_str(), 02750), 0);
    ASSERT_EQ(fs().copyPermissions(from, to), 0);
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(modeOf(to), 02750u);
  }
  EXPECT_EQ(fs().copyPermissions(dir / "missing", to), err::kFileNotFound);
  EXPECT_EQ(fs().copyPermissions(from, dir / "missing"), err::kFileNotFound);
}

TEST(NamesTest, LinksAreNotFollowedWhenCreating) {
  TempDir dir;
  std::string target = dir.write("target", "precious");
  ASSERT_EQ(::symlink(target.c_str(), (dir / "planted").c_str()), 0);
  // The target of this link does not exist, so an open that followed it would create "nowhere".
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  std::unique_ptr<File> f;
  // Create-always empties an existing file, so following the link would destroy the content of
  // target. It is refused with an error of its own.
  EXPECT_EQ(fs().open(dir / "planted", kWrite, kShareRead, Disposition::kCreateAlways, &f),
            err::kCantResolveFilename);
  // Create-new counts the link itself as an existing name, whether or not it leads anywhere.
  EXPECT_EQ(fs().open(dir / "planted", kWrite, kShareRead, Disposition::kCreateNew, &f),
            err::kAlreadyExists);
  EXPECT_EQ(fs().open(dir / "dangling", kWrite, kShareRead, Disposition::kCreateNew, &f),
            err::kAlreadyExists);
  EXPECT_EQ(readFile(target), "precious");
  EXPECT_FALSE(exists(dir / "nowhere"));
  // Reading goes through a link, and deleting the link leaves its target.
  ASSERT_EQ(fs().open(dir / "planted", kRead, kShareRead, Disposition::kOpenExisting, &f), 0);
  // Lets go of the hold, which shares reading but not deletion, before the name is removed.
  f.reset();
  EXPECT_EQ(fs().remove(dir / "planted"), 0);
  EXPECT_EQ(readFile(target), "precious");
}

TEST(NamesTest, ExistsChecks) {
  TempDir dir;
  dir.write("file", "x");
  dir.mkdir("folder");
  ASSERT_EQ(::symlink("folder", (dir / "folderlink").c_str()), 0);
  ASSERT_EQ(::symlink("file", (dir / "filelink").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  struct Case {
    const char* name;
    bool file, folder, regular;
  };
  // A link to a folder counts as both a file and a folder. A pipe or a link to a file exists as a
  // file but is not a regular one, so isRegularFile judges the link and not what it leads to.
  const Case cases[] = {
      {"file", true, false, true},       {"folder", false, true, false},
      {"folderlink", true, true, false}, {"filelink", true, false, false},
      {"fifo", true, false, false},      {"missing", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs().fileExists(dir / c.name), c.file) << c.name;
    EXPECT_EQ(fs().folderExists(dir / c.name), c.folder) << c.name;
    EXPECT_EQ(fs().isRegularFile(dir / c.name), c.regular) << c.name;
  }
}

TEST(NamesTest, CurrentFolder) {
  TempDir dir;
  dir.write("file", "x");
  std::string before;
  ASSERT_EQ(fs().currentFolder(&before), 0);
  ASSERT_EQ(fs().setCurrentFolder(dir.path()), 0);
  std::string now;
  ASSERT_EQ(fs().currentFolder(&now), 0);
  char real[4096];
  // The current folder comes back with links resolved, so it is compared with the real path; the
  // temporary folder may itself be reached through a link.
  ASSERT_TRUE(::realpath(dir.path().c_str(), real));
  EXPECT_EQ(now, real);
  EXPECT_TRUE(fs().fileExists("file"));  // bare names are taken from it
  EXPECT_EQ(fs().setCurrentFolder(dir / "missing"), err::kPathNotFound);
  // A file in place of a folder gives the same error as a missing folder. After both failures the
  // current folder must be the one set before.
  EXPECT_EQ(fs().setCurrentFolder(dir / "file"), err::kPathNotFound);
  ASSERT_EQ(fs().currentFolder(&now), 0);
  EXPECT_EQ(now, real);
  // The current folder belongs to the whole process, so it is put back before TempDir goes away
  // and other tests use relative names.
  ASSERT_EQ(fs().setCurrentFolder(before), 0);
}

}  // namespace
}  // namespace quorvin::platform
