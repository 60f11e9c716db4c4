/*
 * Checks the test double that stands in for the file system: it installs itself behind fs() when
 * constructed, counts calls by kind, and returns a planned error at a chosen call. Calls without a
 * fault go on to the file system that was installed before it. Instances must therefore be
 * destroyed in reverse order, which the nested scopes ensure. Faults are set first, then triggered
 * through fs() or an open File.
 */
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

}  // namespace
}  // namespace quorvin::test
