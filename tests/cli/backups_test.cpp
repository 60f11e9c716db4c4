// Backups from the command line: a run keeps its backup list, and
// --remove-backups deletes what it names.

#include <gtest/gtest.h>

#include "engine/rewriter.h"
#include "tests/cli/cli_fixture.h"

namespace quorvin::test {
namespace {

using BackupsTest = CliTest;

TEST_F(BackupsTest, ARunKeepsItsListAndRemoveBackupsDeletesAndCountsThem) {
  write("a.htm", "a  \r\n");
  write("sub/b.htm", "b  \r\n");
  ASSERT_EQ(run({"-j", "1", "."}).exitCode, 0);
  ASSERT_EQ(run({"-j", "1", "--no-subfolders", "."}).exitCode, 0);
  // The second run started the list afresh: it names a.htm's new backup only.
  EXPECT_EQ(readFile(listPath()), at("a.htm") + kBackupListSuffix + "\r\n");
  EXPECT_TRUE(exists(at("sub/b.htm.bak")));

  ProcessResult first = run({"--remove-backups"});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, "Deleted 1 backup\n");
  EXPECT_FALSE(exists(at("a.htm.bak")));
  EXPECT_TRUE(exists(at("sub/b.htm.bak")));
  EXPECT_EQ(readFile(at("a.htm")), "a\r\n");

  ProcessResult again = run({"--remove-backups"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, "Deleted 0 backups\n");
  EXPECT_TRUE(exists(listPath()));
}

TEST_F(BackupsTest, APathListedTwiceCountsOnce) {
  std::string a = write("a.htm.bak", "old");
  std::string b = write("b.htm.bak", "old");
  std::filesystem::create_directories(std::filesystem::path(listPath()).parent_path());
  writeFile(listPath(), a + "\r\n" + b + "\r\n" + a + "\r\n" + at("gone.bak") + "\r\n\r\n");
  ProcessResult r = run({"--remove-backups"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Deleted 2 backups\n");
  EXPECT_FALSE(exists(a));
  EXPECT_FALSE(exists(b));
}

TEST_F(BackupsTest, NoListIsFileNotFound) {
  ProcessResult r = run({"--remove-backups"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quorvin-clean: File not found: " + listPath() + "\n");
}

}  // namespace
}  // namespace quorvin::test
