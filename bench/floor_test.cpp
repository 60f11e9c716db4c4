// The floor is a yardstick only while it is a real, safe rewrite: every
// file it takes comes out a new file with the same bytes and mode, backups
// hold the old content, and a failure leaves the file as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/same_bytes.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {
namespace {

// The program's path goes in front, so args holds just what parse sees from argv[1] on. The list
// is taken by value, so a caller's own list stays as it was.
ProcessResult floorRun(std::vector<std::string> args) {
  args.insert(args.begin(), QUORVIN_FLOOR_EXE);
  return runProcess(args);
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  // lstat does not follow a link, so link.htm is seen as the link itself. On failure the test is
  // marked failed but goes on with the zeroed struct.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The stem begins both the ".tmp" scratch names and the ".old." names that --defer-drop sets
// aside, so an empty result covers both kinds.
std::vector<std::string> scratchLeft(const std::string& top) {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(top))
    if (e.path().filename().string().starts_with("floor-scratch.")) left.push_back(e.path());
  return left;
}

struct RunCase {
  const char* what;
  std::vector<std::string> options;
  bool backup;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's bytes.
void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.what;
}

class FloorRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(FloorRun, RewritesTheMatchingFilesWithTheirBytesAndMode) {
  const RunCase& c = GetParam();
  TempDir dir;
  // More than a block, so that a file also goes through in pieces.
  std::string big(8u * 1024 * 1024 + 3, 'x');
  // Marks the run of x at uneven steps: offsets 0, 4099 and 8198 get a, r and i. A piece written
  // twice or out of place would then show up in the byte comparison.
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  struct File {
    std::string path, content;
    mode_t mode;
  };
  // The cases differ in what they need: UPPER.HTML needs the masks to ignore case, 0666 needs the
  // fchmod wherever the umask would cut the mode, the empty file skips the read loop, and 0444
  // shows that a read-only file can be replaced, because the rename needs write permission on the
  // folder, not on the file.
  std::vector<File> taken = {
      {"top.htm", "<p>a  b</p>  \r\n", 0644},
      {"UPPER.HTML", "x", 0600},
      {"shared.htm", "more than the create gives", 0666},
      {"sub/deep/page.html", big, 0640},
      {"sub/empty.htm", "", 0444},
  };
  // Twelve files in one folder, from 0 to 1100 bytes, give several threads work side by side,
  // where each must keep to its own scratch name.
  for (int i = 0; i < 12; ++i)
    taken.push_back({"many/f" + std::to_string(i) + ".htm", std::string(i * 100, 'a' + i), 0644});
  for (const File& f : taken) {
    dir.write(f.path, f.content);
    // chmod is not subject to the umask, so the file really starts with the mode listed.
    ASSERT_EQ(::chmod((dir / f.path).c_str(), f.mode), 0);
  }
  dir.write("sub/notes.txt", "left alone");
  // No default mask takes this name. With --backup the first link for older.htm fails with EEXIST,
  // and this file is removed before the link is tried again.
  dir.write("sub/older.htm.bak", "an older backup");
  dir.write("sub/older.htm", "new content");
  taken.push_back({"sub/older.htm", "new content", 0644});
  // The name fits *.htm, but the walker takes regular files and folders only, so the link must be
  // passed over.
  ASSERT_EQ(::symlink("top.htm", (dir / "link.htm").c_str()), 0);
  // Inode numbers tell a replaced file from one written in place. The scratch file exists beside
  // the old one until the rename, so the two cannot share a number.
  std::vector<ino_t> before;
  for (const File& f : taken) before.push_back(statOf(dir / f.path).st_ino);
  const ino_t notesBefore = statOf(dir / "sub/notes.txt").st_ino;

  std::vector<std::string> args = c.options;
  args.push_back(dir.path());
  const ProcessResult r = floorRun(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Here that is 18 files and 8395264 bytes, of which the big file gives 8388611 and the twelve
  // small ones 6600.
  EXPECT_EQ(r.out, "files " + std::to_string(taken.size()) + " bytes " + std::to_string([&] {
                     size_t n = 0;
                     for (const File& f : taken) n += f.content.size();
                     return n;
                   }()) +
                       "\n");

  for (size_t i = 0; i < taken.size(); ++i) {
    const File& f = taken[i];
    SCOPED_TRACE(f.path);
    const struct stat st = statOf(dir / f.path);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(st.st_ino, before[i]) << "rewritten in place, not replaced";
    EXPECT_EQ(st.st_mode & 07777, f.mode);
    EXPECT_TRUE(sameBytes(readFile(dir / f.path), f.content));
    if (c.backup) {
      const struct stat bak = statOf(dir / (f.path + ".bak"));
      EXPECT_EQ(bak.st_ino, before[i]) << "the backup is the old file itself";
      EXPECT_TRUE(sameBytes(readFile(dir / (f.path + ".bak")), f.content));
    }
  }
  EXPECT_EQ(readFile(dir / "sub/older.htm.bak"), c.backup ? "new content" : "an older backup");
  EXPECT_EQ(statOf(dir / "sub/notes.txt").st_ino, notesBefore);
  EXPECT_TRUE(S_ISLNK(statOf(dir / "link.htm").st_mode));
  EXPECT_FALSE(exists(dir / "link.htm.bak"));
  EXPECT_FALSE(exists(dir / "sub/notes.txt.bak"));
  // This holds with --defer-drop too, because the program joins the removing thread before it
  // exits.
  EXPECT_EQ(scratchLeft(dir.path()), std::vector<std::string>{});
}

// The last argument makes each case's name part of the test's name, so the names must be unique
// and free of spaces and punctuation. --defer-drop is not paired with --backup because parse
// refuses the two together.
INSTANTIATE_TEST_SUITE_P(
    Modes, FloorRun,
    ::testing::Values(RunCase{"OneJob", {}, false}, RunCase{"FourJobs", {"-j", "4"}, false},
                      RunCase{"DeferDrop", {"--defer-drop"}, false},
                      RunCase{"DeferDropFourJobs", {"--defer-drop", "-j", "4"}, false},
                      RunCase{"Backup", {"--backup"}, true},
                      RunCase{"BackupFourJobs", {"--backup", "-j", "4"}, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Floor, MasksAndAllChooseTheFiles) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> rewritten;
  };
  // In the third case the empty piece between the semicolons is dropped, and C.TXT takes c.txt
  // because case is ignored. Only --all reaches d, which has no extension.
  const std::vector<Case> cases = {
      {{}, {"a.htm", "b.HTML"}},
      {{"--mask", "*.txt"}, {"c.txt"}},
      {{"--mask", "a.*;;C.TXT"}, {"a.htm", "c.txt"}},
      {{"--all"}, {"a.htm", "b.HTML", "c.txt", "d"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::vector<std::string> names = {"a.htm", "b.HTML", "c.txt", "d"};
    std::vector<ino_t> before;
    for (const std::string& n : names) before.push_back(statOf(dir.write(n, n)).st_ino);
    std::vector<std::string> args = c.options;
    args.push_back(dir.path());
    const ProcessResult r = floorRun(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> rewritten;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(readFile(dir / names[i]), names[i]);
      // Collected in the order of names, not of the folder listing, so the expected lists must
      // keep that order.
      if (statOf(dir / names[i]).st_ino != before[i]) rewritten.push_back(names[i]);
    }
    EXPECT_EQ(rewritten, c.rewritten) << ::testing::PrintToString(c.options);
  }
}

TEST(Floor, RecordListNamesEachBackupOnce) {
  // With three files, batches of 1, 2 and 100 give three records, then two of 2 and 1 lines, then
  // a single one cut off at the file count.
  for (const char* batch : {"1", "2", "100"}) {
    TempDir dir;
    dir.write("t/a.htm", "a");
    dir.write("t/s/b.htm", "b");
    dir.write("t/s/c.htm", "c");
    const std::string list = dir / "records";
    const ProcessResult r =
        floorRun({"--backup", "--record-list", list, "--record-batch", batch, dir / "t"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream records(readFile(list));
    for (std::string line; std::getline(records, line);) lines.push_back(line);
    // Folder listings come in no fixed order, so the lines are sorted before comparing. Duplicates
    // stay in, and a backup recorded twice would fail the test.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{dir / "t/a.htm.bak", dir / "t/s/b.htm.bak",
                                               dir / "t/s/c.htm.bak"}))
        << "batch " << batch;
    EXPECT_EQ(readFile(dir / "t/s/c.htm.bak"), "c");
  }
}

TEST(Floor, ScratchNameLeftByADeadRunIsReplaced) {
  TempDir dir;
  dir.write("a.htm", "content");
  // Job 0 uses exactly this name, so its exclusive create meets EEXIST, removes the leftover and
  // tries again.
  dir.write("floor-scratch.0.tmp", "left by a run that died");
  const ProcessResult r = floorRun({"--all", dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // --all takes every regular file except names with the scratch stem, so the leftover is not
  // counted; the 7 bytes are those of "content".
  EXPECT_EQ(r.out, "files 1 bytes 7\n");
  EXPECT_EQ(readFile(dir / "a.htm"), "content");
  EXPECT_EQ(scratchLeft(dir.path()), std::vector<std::string>{});
}

TEST(Floor, FailureLeavesTheFileAndIsReported) {
  TempDir dir;
  dir.write("a.htm", "content");
  const ino_t before = statOf(dir / "a.htm").st_ino;
  // A folder under the scratch name cannot be cleared away.
  dir.mkdir("floor-scratch.0.tmp");
  // The scratch file is created before the backup is linked, so this failure comes too early for
  // a.htm.bak to appear.
  const ProcessResult r = floorRun({"--backup", dir.path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(dir / "a.htm"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(statOf(dir / "a.htm").st_ino, before);
  EXPECT_EQ(readFile(dir / "a.htm"), "content");
  EXPECT_FALSE(exists(dir / "a.htm.bak"));
}

TEST(Floor, UsageErrorsTouchNothing) {
  TempDir dir;
  const ino_t before = statOf(dir.write("a.htm", "a")).st_ino;
  // Each list breaks one rule of parse, which exits with 2 before any folder is opened. The mask
  // ";" splits into no masks at all, and the last list names two folders.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-j", "0", dir.path()},
      {"-j", "x", dir.path()},
      {"--record-list", dir / "r", dir.path()},
      {"--backup", "--record-batch", "2", dir.path()},
      {"--backup", "--record-list", dir / "r", "--record-batch", "0", dir.path()},
      {"--backup", "--defer-drop", dir.path()},
      {"--mask", ";", dir.path()},
      {"--bogus", dir.path()},
      {dir.path(), dir.path()},
  };
  for (const auto& args : cases) {
    const ProcessResult r = floorRun(args);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage: floor"), std::string::npos) << r.err;
  }
  EXPECT_EQ(statOf(dir / "a.htm").st_ino, before);
  // A missing folder is no usage error: parse accepts it and the walker fails to open it, hence 1
  // and not 2.
  EXPECT_EQ(floorRun({dir / "missing"}).exitCode, 1);
}

}  // namespace
}  // namespace quorvin::test
