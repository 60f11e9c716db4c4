/*
 * Checks fs().listFolder against real files in a temporary folder: which names a pattern and an
 * attribute mask let through, their order, their attribute values, and the errors for paths that
 * are no folder. names() makes the call, expects success and keeps the names alone. The tables
 * compare whole vectors, so a wrong order fails just like a missing name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace quorvin::platform {
namespace {

using test::TempDir;

// A failed listing is recorded but does not stop the test, so the caller still gets a vector to
// compare.
std::vector<std::string> names(const std::string& pattern, uint32_t mask = 63) {
  std::vector<FolderEntry> entries;
  EXPECT_EQ(fs().listFolder(pattern, mask, &entries), 0) << pattern;
  std::vector<std::string> out;
  for (const FolderEntry& e : entries) out.push_back(e.name);
  return out;
}

using Names = std::vector<std::string>;

TEST(ListFolderTest, MasksAndOrder) {
  TempDir dir;
  for (const char* n : {"index.htm", "INDEX.HTML", "a.htm.bak", "README", "b.htm", "ab.htm",
                        "Z.HTM", "\xC4\xE3\xBA\xC3.htm", "line\nbreak.htm"})
    dir.write(n, "x");
  struct Case {
    const char* mask;
    Names expected;
  };
  // The order is by unsigned byte value: capitals come before small letters and 0xC4 comes last.
  // "*.*" also takes README, which has no dot.
  const Case cases[] = {
      {"*.HTM",
       {"Z.HTM", "ab.htm", "b.htm", "index.htm", "line\nbreak.htm", "\xC4\xE3\xBA\xC3.htm"}},
      {"*.*",
       {".", "..", "INDEX.HTML", "README", "Z.HTM", "a.htm.bak", "ab.htm", "b.htm", "index.htm",
        "line\nbreak.htm", "\xC4\xE3\xBA\xC3.htm"}},
      {"?.htm", {"Z.HTM", "b.htm"}},
      {"readme", {"README"}},
      {"*.bak", {"a.htm.bak"}},
      {"*.none", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(dir / c.mask), c.expected) << c.mask;
}

TEST(ListFolderTest, AttributeMaskLeavesOutKinds) {
  TempDir dir;
  dir.write("file", "x");
  ::chmod(dir.write("ro", "x").c_str(), 0444);
  dir.write(".hidden", "x");
  dir.mkdir("sub");
  dir.mkdir(".hsub");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
  struct Case {
    uint32_t mask;
    Names expected;
  };
  // Plain files, read-only files and links show even under mask 0; the bits add further kinds. A
  // hidden folder needs both of its bits, so .hsub is missing from the rows that have just one.
  const Case cases[] = {
      {63, {".", "..", ".hidden", ".hsub", "fifo", "file", "link", "ro", "sub"}},
      {0, {"file", "link", "ro"}},
      {attr::kHidden, {".hidden", "file", "link", "ro"}},
      {attr::kDirectory, {".", "..", "file", "link", "ro", "sub"}},
      {attr::kDirectory | attr::kHidden,
       {".", "..", ".hidden", ".hsub", "file", "link", "ro", "sub"}},
      {attr::kSystem, {"fifo", "file", "link", "ro"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(dir / "*", c.mask), c.expected) << c.mask;

  std::vector<FolderEntry> entries;
  ASSERT_EQ(fs().listFolder(dir / "*", 63, &entries), 0);
  std::vector<uint32_t> attributes;
  for (const FolderEntry& e : entries) attributes.push_back(e.attributes);
  // In the order of the first row above: .hidden is 32 + 2 = 34, .hsub is 16 + 2 = 18 and ro is 32
  // + 1 = 33.
  EXPECT_EQ(attributes, (std::vector<uint32_t>{16, 16, 34, 18, 4, 32, 1024, 33, 16}));
}

TEST(ListFolderTest, RelativePatternAndFailures) {
  TempDir dir;
  dir.write("a.htm", "x");
  std::string before;
  ASSERT_EQ(fs().currentFolder(&before), 0);
  ASSERT_EQ(fs().setCurrentFolder(dir.path()), 0);
  EXPECT_EQ(names("*.htm"), Names{"a.htm"});
  ASSERT_EQ(fs().setCurrentFolder(before), 0);

  // Starts with an old entry to show that a failed listing empties the vector.
  std::vector<FolderEntry> entries{{"stale", 0}};
  EXPECT_EQ(fs().listFolder(dir / "missing/*.*", 63, &entries), err::kPathNotFound);
  EXPECT_TRUE(entries.empty());
  // A file used as a folder gives the same error as a missing folder.
  EXPECT_EQ(fs().listFolder(dir / "a.htm/*.*", 63, &entries), err::kPathNotFound);
  EXPECT_EQ(names("/*", attr::kDirectory).front(), ".");
}

TEST(ListFolderTest, ManyEntries) {
  TempDir dir;
  constexpr int kCount = 5000;
  // Written from the highest number down, so that the order of creation cannot pass for the sorted
  // one. Sorting is by text: f10.htm comes before f2.htm.
  for (int i = kCount - 1; i >= 0; --i) dir.write("f" + std::to_string(i) + ".htm", "");
  Names listed = names(dir / "*.HTM");
  ASSERT_EQ(listed.size(), size_t(kCount));
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
}

}  // namespace
}  // namespace quorvin::platform
