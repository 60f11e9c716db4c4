/*
 * Checks how POSIX modes and file types appear as Windows attribute words, and how setting
 * attributes changes the mode. Each test makes entries in its own temporary folder with plain
 * system calls, acts through fs(), and compares the outcome with the mode read straight from disk.
 * Order matters in the round trips: clearing read-only comes first, and setting it again must
 * bring back the exact earlier mode.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace quorvin::platform {
namespace {

using test::TempDir;

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // The mask drops the file type but keeps setuid, which the 04511 case below needs.
  return st.st_mode & 07777;
}

uint32_t attributesOf(const std::string& path) {
  uint32_t a = 0;
  EXPECT_EQ(fs().getAttributes(path, &a), 0) << path;
  return a;
}

TEST(AttributesTest, EveryKindOfEntry) {
  TempDir dir;
  struct Case {
    const char* name;
    uint32_t expected;
  };
  dir.write("file", "x");
  ::chmod(dir.write("readonly", "x").c_str(), 0444);
  dir.write(".dotfile", "x");
  ::chmod(dir.write(".hiddenro", "x").c_str(), 0400);
  dir.mkdir("folder");
  ::chmod(dir.mkdir("rofolder").c_str(), 0555);
  dir.mkdir(".hiddenfolder");
  ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir / ".danglinglink").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // Expected values are sums of Windows attribute bits: 1 read-only, 2 hidden, 4 system, 16
  // folder, 32 archive, 1024 reparse point. So ".hiddenro" is 32 + 2 + 1 = 35, and ".danglinglink"
  // is 1024 + 2 = 1026, which shows that links are not followed.
  const Case cases[] = {
      {"file", 32},          {"readonly", 33}, {".dotfile", 34},
      {".hiddenro", 35},     {"folder", 16},   {"rofolder", 17},
      {".hiddenfolder", 18}, {"link", 1024},   {".danglinglink", 1026},
      {"fifo", 4},           {"folder/.", 16}, {"folder/..", 16},
  };
  for (const Case& c : cases) EXPECT_EQ(attributesOf(dir / c.name), c.expected) << c.name;
  EXPECT_EQ(attributesOf(dir / "folder/"), 16u);

  // Starting from 0 proves that a failed call writes kInvalid itself.
  uint32_t a = 0;
  EXPECT_EQ(fs().getAttributes(dir / "missing", &a), err::kFileNotFound);
  EXPECT_EQ(a, attr::kInvalid);
  EXPECT_EQ(fs().getAttributes(dir / "nofolder/missing", &a), err::kPathNotFound);
  EXPECT_EQ(fs().setAttributes(dir / "missing", 0), err::kFileNotFound);
}

TEST(AttributesTest, ClearingAndRestoringPutsBackTheExactMode) {
  TempDir dir;
  // Only the owner's write bit decides read-only: 0464 reports 33 although its group may write.
  // Clearing adds just that bit, so 0464 becomes 0664 and 04511 becomes 04711.
  for (mode_t original : {mode_t(0464), mode_t(0400), mode_t(0555), mode_t(04511)}) {
    std::string path = dir.write("f", "x");
    ASSERT_EQ(::chmod(path.c_str(), original), 0);
    uint32_t saved = attributesOf(path);
    EXPECT_EQ(saved, 33u);
    ASSERT_EQ(fs().setAttributes(path, 0), 0);
    EXPECT_EQ(attributesOf(path), 32u);
    EXPECT_EQ(modeOf(path), original | S_IWUSR);
    // The read-only rule no longer refuses it.
    std::unique_ptr<File> f;
    EXPECT_EQ(
        fs().open(path, kRead | kWrite, kShareRead | kShareWrite, Disposition::kOpenExisting, &f),
        0);
    f.reset();
    ASSERT_EQ(fs().setAttributes(path, saved), 0);
    EXPECT_EQ(modeOf(path), original) << std::oct << original;
    // remove() refuses a read-only file, so the write bit must return before the name is reused.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(fs().remove(path), 0);
  }
}

TEST(AttributesTest, RestoreAppliesToTheFileNowUnderThePath) {
  // A cleaned file takes the old one's place and gets back its exact bits.
  TempDir dir;
  std::string path = dir.write("page.htm", "old");
  ::chmod(path.c_str(), 0440);
  ASSERT_EQ(fs().setAttributes(path, 0), 0);
  ASSERT_EQ(fs().rename(path, path + ".bak"), 0);
  std::string scratch = dir.write("QUORVIN2.TMP", "new");
  ::chmod(scratch.c_str(), 0666);
  ASSERT_EQ(fs().rename(scratch, path), 0);
  ASSERT_EQ(fs().setAttributes(path, 33), 0);
  // The new file came with 0666, so 0440 can only be the mode remembered for this path.
  EXPECT_EQ(modeOf(path), 0440u);
  EXPECT_EQ(modeOf(path + ".bak"), 0640u);
}

TEST(AttributesTest, SettingReadOnlyWithoutHistory) {
  TempDir dir;
  std::string path = dir.write("f", "x");
  ::chmod(path.c_str(), 0664);
  ASSERT_EQ(fs().setAttributes(path, attr::kReadOnly | attr::kHidden | attr::kArchive), 0);
  // With no remembered mode, every write bit goes: 0664 becomes 0444.
  EXPECT_EQ(modeOf(path), 0444u);
  EXPECT_EQ(attributesOf(path), 33u);  // hidden cannot be given by attributes here
  ASSERT_EQ(fs().setAttributes(path, 0), 0);
  EXPECT_EQ(modeOf(path), 0664u);
  ASSERT_EQ(fs().setAttributes(path, 32), 0);  // no change asked: no change made
  EXPECT_EQ(modeOf(path), 0664u);

  std::string folder = dir.mkdir("sub");
  ::chmod(folder.c_str(), 0555);
  ASSERT_EQ(fs().setAttributes(folder, 0), 0);
  // A folder that was read-only from the start gains just the owner's bit: 0555 becomes 0755.
  EXPECT_EQ(modeOf(folder), 0755u);
  ASSERT_EQ(fs().setAttributes(folder, 17), 0);
  EXPECT_EQ(modeOf(folder), 0555u);
}

}  // namespace
}  // namespace quorvin::platform
