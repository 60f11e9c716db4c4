#include "engine/backup_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/io_error.h"
#include "engine/text_lines.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::exists;
using test::readFile;
using ::testing::ElementsAre;

class BackupListTest : public ::testing::Test {
 protected:
  BackupListTest() { state.WindowsFolder = windows.path() + platform::kSeparator; }
  ~BackupListTest() override { list.CloseBackupList(); }

  // Makes a backup file and lists it, as the rewriter does.
  std::string backup(const std::string& name) {
    std::string path = dir.write(name + ".bak", "old " + name);
    list.AppendBackup(path);
    return path;
  }

  test::TempDir windows;
  test::TempDir dir;
  AppState state;
  BackupList list{state};
};

TEST_F(BackupListTest, LivesInTheWindowsFolderUnderOneName) {
  EXPECT_EQ(list.path(), windows / "quorvin1.tmp");
  list.OpenBackupList();
  EXPECT_TRUE(state.BackupListOpen);
  EXPECT_TRUE(list.BackupListOpen());
  EXPECT_TRUE(exists(windows / "quorvin1.tmp"));
}

TEST_F(BackupListTest, TwoRunsListEachBackupTwiceAndRemoveDeletesThemAtTheFirst) {
  list.OpenBackupList();
  std::vector<std::string> paths;
  for (int run = 0; run < 2; ++run) {
    paths = {backup("INDEX.HTM"), backup("a b.HTM")};
  }
  // The list is read back while the backups are deleted; the second line of
  // each fails quietly.
  test::FaultyFileSystem faulty;
  list.RemoveListedBackups();

  EXPECT_FALSE(state.BackupListOpen);
  EXPECT_EQ(faulty.calls(test::FsOp::kRemove), 4);
  for (const std::string& p : paths) EXPECT_FALSE(exists(p)) << p;
  const std::string lines = paths[0] + "\r\n" + paths[1] + "\r\n";
  EXPECT_EQ(readFile(list.path()), lines + lines);

  // A second press reads the same list again, and finds nothing to delete.
  list.RemoveListedBackups();
  EXPECT_EQ(faulty.calls(test::FsOp::kRemove), 8);
  EXPECT_EQ(readFile(list.path()), lines + lines);
}

TEST_F(BackupListTest, TheFirstBackupAfterARemoveStartsAFreshList) {
  const std::string first = backup("ONE.HTM");
  list.RemoveListedBackups();
  const std::string second = backup("TWO.HTM");
  list.CloseBackupList();
  EXPECT_EQ(readFile(list.path()), second + "\r\n");
  EXPECT_FALSE(exists(first));
  EXPECT_TRUE(exists(second));
}

TEST_F(BackupListTest, RemoveWithNoListFailsWithFileNotFound) {
  const std::string kept = dir.write("INDEX.HTM.bak", "old");
  try {
    list.RemoveListedBackups();
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code(), 2);
    EXPECT_STREQ(e.what(), "File not found");
  }
  EXPECT_FALSE(state.BackupListOpen);
  EXPECT_TRUE(exists(kept));
}

TEST_F(BackupListTest, EachLineIsOneWholePath) {
  // A LF inside a name is part of the name; an empty line and a missing file
  // fail quietly.
#ifdef _WIN32
  const std::string odd = dir.write("a;b.HTM.bak", "old");  // Windows names hold no LF
#else
  const std::string odd = dir.write("a\nb.HTM.bak", "old");
#endif
  const std::string plain = dir.write("c.HTM.bak", "old");
  test::writeFile(list.path(), odd + "\r\n\r\n" + dir / "gone.bak" + "\r\n" + plain + "\r\n");
  list.RemoveListedBackups();
  EXPECT_FALSE(exists(odd));
  EXPECT_FALSE(exists(plain));
}

TEST_F(BackupListTest, DiscardClosesAndDeletesTheList) {
  const std::string b = backup("INDEX.HTM");
  list.DiscardBackupList();
  EXPECT_FALSE(state.BackupListOpen);
  EXPECT_FALSE(exists(list.path()));
  EXPECT_TRUE(exists(b));    // the backups themselves stay
  list.DiscardBackupList();  // no list: nothing happens
}

TEST_F(BackupListTest, CloseKeepsTheListWithEveryLine) {
  const std::string a = backup("A.HTM");
  const std::string b = backup("B.HTM");
  list.CloseBackupList();
  EXPECT_FALSE(state.BackupListOpen);
  EXPECT_EQ(readFile(list.path()), a + "\r\n" + b + "\r\n");
  list.CloseBackupList();  // not open: nothing happens
  EXPECT_EQ(readFile(list.path()), a + "\r\n" + b + "\r\n");
}

TEST_F(BackupListTest, WhileOpenTheListCanBeNeitherReadNorDeleted) {
  backup("A.HTM");
  LineReader reader;
  try {
    reader.open(list.path());
    FAIL() << "the list was opened for reading";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code(), platform::err::kSharingViolation);
  }
  EXPECT_EQ(platform::fs().remove(list.path()), platform::err::kSharingViolation);
  EXPECT_TRUE(state.BackupListOpen);
}

TEST_F(BackupListTest, OpeningEmptiesAnOldListAndFailsOnAReadOnlyOne) {
  test::writeFile(list.path(), "/old/INDEX.HTM.BAK\r\n");
  list.OpenBackupList();
  list.CloseBackupList();
  EXPECT_EQ(readFile(list.path()), "");

  ASSERT_EQ(platform::fs().setAttributes(list.path(), platform::attr::kReadOnly), 0);
  try {
    list.AppendBackup("/x.BAK");
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "File access denied");
  }
  EXPECT_FALSE(state.BackupListOpen);
  platform::fs().setAttributes(list.path(), 0);
}

TEST_F(BackupListTest, AppendsFromSeveralThreadsKeepEveryLineWhole) {
  constexpr int kThreads = 6;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i)
        list.AppendBackup("/t" + std::to_string(t) + "/" + std::string(100, 'x') + ".BAK");
    });
  }
  for (std::thread& t : threads) t.join();
  list.CloseBackupList();

  LineReader reader;
  reader.open(list.path());
  std::vector<int> perThread(kThreads, 0);
  std::string line;
  while (!reader.atEnd()) {
    reader.readLine(line);
    ASSERT_EQ(line.size(), 3 + 1 + 100 + 4u) << line;
    ++perThread[line[2] - '0'];
  }
  reader.close();
  EXPECT_THAT(perThread, ElementsAre(kEach, kEach, kEach, kEach, kEach, kEach));
}

}  // namespace
}  // namespace quorvin
