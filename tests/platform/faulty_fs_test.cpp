#include "tests/support/faulty_fs.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {
namespace {

using platform::Disposition;
using platform::fs;

// Creates or empties the file and returns the first error code met, or 0. After a failed write it
// returns without close(), leaving the File's destructor to release the hold.
int writeThrough(const std::string& path, const std::string& text) {
  std::unique_ptr<platform::File> f;
  if (int rc =
          fs().open(path, platform::kWrite, platform::kShareRead, Disposition::kCreateAlways, &f))
    return rc;
  if (int rc = f->write(text.data(), text.size())) return rc;
  return f->close();
}

TEST(FaultyFileSystemTest, InstallsItselfAndRestores) {
  EXPECT_EQ(&fs(), &platform::nativeFileSystem());
  {
    FaultyFileSystem outer;
    EXPECT_EQ(&fs(), &outer);
    {
      FaultyFileSystem inner;
      EXPECT_EQ(&fs(), &inner);
      TempDir dir;
      EXPECT_EQ(writeThrough(dir / "a", "x"), 0);
      EXPECT_EQ(inner.calls(FsOp::kOpen), 1);
      EXPECT_EQ(outer.calls(FsOp::kOpen), 1);  // the inner one forwards to it
    }
    EXPECT_EQ(&fs(), &outer);
  }
  EXPECT_EQ(&fs(), &platform::nativeFileSystem());
}

TEST(FaultyFileSystemTest, FailsTheNthCallOfAKind) {
  TempDir dir;
  FaultyFileSystem faulty;
  // Calls count from 1, so the open of "a" passes, "b" fails, and "c" passes again because the
  // fault is used up.
  faulty.failAt(FsOp::kOpen, 2, platform::err::kTooManyOpenFiles);
  EXPECT_EQ(writeThrough(dir / "a", "1"), 0);
  EXPECT_EQ(writeThrough(dir / "b", "2"), platform::err::kTooManyOpenFiles);
  EXPECT_EQ(writeThrough(dir / "c", "3"), 0);
  EXPECT_FALSE(exists(dir / "b"));
  // The failed open counts as a call too.
  EXPECT_EQ(faulty.calls(FsOp::kOpen), 3);
  EXPECT_EQ(faulty.injected(), 1);
  EXPECT_EQ(faulty.openFiles(), 0);

  // The separator ties the filter to a name that starts with d, not to a letter elsewhere in the
  // path.
  const std::string d = platform::kSeparator + std::string("d");
  faulty.failAt(FsOp::kWrite, 1, platform::err::kDiskFull, d);
  EXPECT_EQ(writeThrough(dir / "c", "4"), 0);
  EXPECT_EQ(writeThrough(dir / "d", "5"), platform::err::kDiskFull);
  // The open had already created the file, so it exists but is empty.
  EXPECT_EQ(readFile(dir / "d"), "");
  EXPECT_EQ(faulty.calls(FsOp::kWrite, d), 1);
  // Writes to "a", to "c" twice and to "d"; "b" never got past its open.
  EXPECT_EQ(faulty.calls(FsOp::kWrite), 4);
  // The File of the failed write was destroyed without close: no longer open.
  EXPECT_EQ(faulty.openFiles(), 0);
}

TEST(FaultyFileSystemTest, FailedCloseStillReleases) {
  TempDir dir;
  FaultyFileSystem faulty;
  faulty.failAt(FsOp::kClose, 1, platform::err::kDiskFull);
  std::unique_ptr<platform::File> f;
  ASSERT_EQ(
      fs().open(dir / "a", platform::kWrite, platform::kShareRead, Disposition::kCreateAlways, &f),
      0);
  EXPECT_EQ(faulty.openFiles(), 1);
  EXPECT_EQ(f->close(), platform::err::kDiskFull);
  EXPECT_EQ(faulty.openFiles(), 0);
  EXPECT_EQ(fs().remove(dir / "a"), 0);  // no hold is left on it
}

TEST(FaultyFileSystemTest, StickyFaultsAndNameOperations) {
  TempDir dir;
  std::string a = dir.write("a", "x");
  FaultyFileSystem faulty;
  // The final true makes the fault sticky: the second rename and those after it fail until
  // clearFaults().
  faulty.inject(Fault{FsOp::kRename, 2, platform::err::kAccessDenied, "", true});
  EXPECT_EQ(fs().rename(a, dir / "b"), 0);
  EXPECT_EQ(fs().rename(dir / "b", dir / "c"), platform::err::kAccessDenied);
  EXPECT_EQ(fs().rename(dir / "b", dir / "c"), platform::err::kAccessDenied);
  EXPECT_TRUE(exists(dir / "b"));
  faulty.clearFaults();
  faulty.failAt(FsOp::kRemove, 1, platform::err::kSharingViolation);
  faulty.failAt(FsOp::kListFolder, 1, platform::err::kPathNotFound);
  faulty.failAt(FsOp::kSetAttributes, 1, platform::err::kAccessDenied);
  EXPECT_EQ(fs().remove(dir / "b"), platform::err::kSharingViolation);
  // The stale entry shows that a failed listing still empties the caller's vector.
  std::vector<platform::FolderEntry> entries{{"stale", 0}};
  EXPECT_EQ(fs().listFolder(dir / "*", 63, &entries), platform::err::kPathNotFound);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(fs().setAttributes(dir / "b", 1), platform::err::kAccessDenied);
  // The single remove fault was spent above, so this call reaches the disk.
  EXPECT_EQ(fs().remove(dir / "b"), 0);
  faulty.resetCounts();
  EXPECT_EQ(faulty.calls(FsOp::kRemove), 0);
}

TEST(FaultyFileSystemTest, FailsLooksAtFilesAndFoldersAndSeeks) {
  TempDir dir;
  const std::string a = dir.write("a", "xy");
  FaultyFileSystem faulty;
  std::unique_ptr<platform::Folder> folder;
  ASSERT_EQ(fs().openFolder(dir.path(), &folder), 0);
  std::unique_ptr<platform::File> f;
  ASSERT_EQ(
      folder->open("a", platform::kRead, platform::kShareRead, Disposition::kOpenExisting, &f), 0);
  for (FsOp op : {FsOp::kStat, FsOp::kInfo, FsOp::kSeek})
    faulty.failAt(op, 1, platform::err::kIoDevice);
  platform::FileInfo info;
  platform::FileStamp stamp;
  EXPECT_EQ(folder->stat("a", &info), platform::err::kIoDevice);
  EXPECT_EQ(f->info(&info), platform::err::kIoDevice);
  EXPECT_EQ(f->seek(1), platform::err::kIoDevice);
  // Only the first of each kind.
  EXPECT_EQ(fs().fileStamp(a, &stamp), 0);
  EXPECT_EQ(folder->info(&info), 0);
  EXPECT_EQ(f->seek(1), 0);
  EXPECT_EQ(faulty.injected(), 3);
}

#ifndef _WIN32
// What a power cut leaves: bytes and names that were synced, nothing else.
TEST(FaultyFileSystemTest, APowerCutKeepsOnlyWhatWasSynced) {
  struct Case {
    const char* label;
    bool syncFolder;
    bool namesLost;
    const char* old;   // what "old" holds afterwards
    const char* made;  // what "made" holds, nullptr: gone
    bool renamedBack;  // "moved" is back under its first name
  } cases[] = {
      {"names kept", false, false, "synced", "", false},
      {"names lost", false, true, "synced", nullptr, true},
      {"names lost, folder synced", true, true, "synced", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string old = dir.write("old", "before");
    dir.write("moved", "m");
    FaultyFileSystem faulty;
    faulty.cutPowerAt(c.syncFolder ? 11 : 10);
    std::unique_ptr<platform::File> f;
    ASSERT_EQ(
        fs().open(old, platform::kWrite, platform::kShareRead, Disposition::kCreateAlways, &f), 0);
    ASSERT_EQ(f->write("synced", 6), 0);
    ASSERT_EQ(f->sync(), 0);
    ASSERT_EQ(f->write(" and more", 9), 0);
    ASSERT_EQ(f->close(), 0);
    EXPECT_EQ(writeThrough(dir / "made", "unsynced"), 0);  // open, write, close
    EXPECT_EQ(fs().rename(dir / "moved", dir / "renamed"), 0);
    if (c.syncFolder) {
      EXPECT_EQ(fs().syncFolder(dir.path()), 0);
    }
    // The tenth call, or the eleventh: the power is gone.
    EXPECT_EQ(fs().remove(old), kPowerCut);
    faulty.restartAfterPowerLoss(c.namesLost);
    EXPECT_EQ(readFile(old), c.old);
    EXPECT_EQ(exists(dir / "made"), c.made != nullptr);
    if (c.made) {
      EXPECT_EQ(readFile(dir / "made"), c.made);
    }
    EXPECT_EQ(exists(dir / "moved"), c.renamedBack);
    EXPECT_NE(exists(dir / "renamed"), c.renamedBack);
  }
}
#endif

}  // namespace
}  // namespace quorvin::test
