// Backups from the command line: a run keeps its backup list, and
// --remove-backups deletes the backups it names that a run made. The runs
// follow the window's rules, which rewrite every file they match.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/backup_list.h"
#include "engine/rewriter.h"
#include "tests/cli/cli_fixture.h"

namespace quorvin::test {
namespace {

using BackupsTest = CliTest;

constexpr const char* kNotOurs = "  left alone: not a backup Quorvin made";

TEST_F(BackupsTest, ARunKeepsItsListAndRemoveBackupsDeletesAndCountsThem) {
  write("a.htm", "a  \r\n");
  write("sub/b.htm", "b  \r\n");
  ASSERT_EQ(run({"--like-window", "-j", "1", "."}).exitCode, 0);
  ASSERT_EQ(run({"--like-window", "-j", "1", "--no-subfolders", "."}).exitCode, 0);
  // The second run started the list afresh: it names a.htm's new backup only.
  EXPECT_EQ(listedBackups(), std::vector<std::string>{at("a.htm") + kBackupListSuffix});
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
  // The list went with its last record.
  EXPECT_FALSE(exists(listPath()));
}

TEST_F(BackupsTest, APathListedTwiceCountsOnce) {
  write("a.htm", "a  \r\n");
  write("b.htm", "b  \r\n");
  ASSERT_EQ(run({"--like-window", "-j", "1", "."}).exitCode, 0);
  // The window lists a file cleaned twice twice; so does a list of earlier
  // versions, one path a line, which is still read.
  const std::string a = at("a.htm.bak"), b = at("b.htm.bak");
  writeFile(listPath(), a + "\r\n" + b + "\r\n" + a + "\r\n" + at("gone.htm.bak") + "\r\n\r\n");
  ProcessResult r = run({"--remove-backups"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Deleted 2 backups\n");
  EXPECT_FALSE(exists(a));
  EXPECT_FALSE(exists(b));
}

TEST_F(BackupsTest, NoListNamesNothing) {
  ProcessResult r = run({"--remove-backups"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Deleted 0 backups\n");
  EXPECT_EQ(r.err, "");
}

#ifndef _WIN32
// Names that hold a CR, an LF or the end-of-text mark neither split an entry
// (so that a second one names the live page or a file outside the tree) nor
// end the list early.
TEST_F(BackupsTest, NamesWithLineBreaksAndTheEndMarkNeitherSplitNorEndTheList) {
  TempDir outside;
  const std::string theirs = outside.write("notes.htm", "their page\r\n");
  const std::string theirBackup = outside.write("notes.htm.bak", "their backup\r\n");
  struct Page {
    std::string rel;
    std::string old;
    std::string cleaned;
  };
  const std::vector<Page> pages = {
      {"a\x1a.htm", "a  \r\n", "a\r\n"},
      {"b\n.htm", "b  \r\n", "b\r\n"},
      {"index.htm", "index  \r\n", "index\r\n"},
      {"z.htm", "z  \r\n", "z\r\n"},
      {"index.htm\r/p.htm", "p  \r\n", "p\r\n"},                    // cut at the CR: index.htm
      {"x\r" + outside.path() + "/notes.htm", "n  \r\n", "n\r\n"},  // cut: the page outside
      {"c\r\n/d\\x0a.htm", "d  \r\n", "d\r\n"},
  };
  auto expectPages = [&](bool old, const char* when) {
    for (const Page& p : pages) {
      EXPECT_EQ(readFile(at(p.rel)), old ? p.old : p.cleaned) << p.rel << " " << when;
      EXPECT_FALSE(exists(at(p.rel) + ".bak")) << p.rel << " " << when;
    }
    EXPECT_EQ(readFile(theirs), "their page\r\n") << when;
    EXPECT_EQ(readFile(theirBackup), "their backup\r\n") << when;
  };

  for (const Page& p : pages) write(p.rel, p.old);
  ASSERT_EQ(run({"--like-window", "-j", "1", "."}).exitCode, 0);
  ProcessResult restored = run({"--restore", "--force"});
  EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
  EXPECT_EQ(linesOf(restored.out).back(), "Restored 7 files");
  expectPages(true, "after --restore --force");

  ASSERT_EQ(run({"--like-window", "-j", "3", "."}).exitCode, 0);
  ProcessResult removed = run({"--remove-backups"});
  EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
  EXPECT_EQ(removed.out, "Deleted 7 backups\n");
  expectPages(false, "after --remove-backups");
}
#endif

// A list edited by hand or cut short by a full disk is no list of commands.
// Here it has the one-path-a-line form of earlier versions, whose entries
// carry no record of what was made: a backup counts as one a run made only
// when the file beside it is what cleaning the backup gives.
TEST_F(BackupsTest, AHandEditedOrCutShortListTouchesOnlyWhatARunMade) {
  for (const std::string command : {"--remove-backups", "--restore"}) {
    SCOPED_TRACE(command);
    const bool restore = command == "--restore";
    const std::string live = write("live.htm", "live  \r\n");
    const std::string cut = write("p140.htm", "p140  \r\n");  // ".../p140.htm.bak" cut short
    const std::string relative = write("rel.htm.bak", "relative  \r\n");
    write("rel.htm", "relative\r\n");
    const std::string other = write("other.htm.bak", "other  \r\n");
    write("other.htm", "edited\r\n");
    const std::string pair = write("pair.htm.bak", "pair  \r\n");
    write("pair.htm", "pair\r\n");
    std::filesystem::create_directories(std::filesystem::path(listPath()).parent_path());
    const std::string cutAtNul = live + std::string("\0.bak", 5);
    writeFile(listPath(), live + "\r\n" + "rel.htm.bak\r\n" + cut + "\r\n" + cutAtNul + "\r\n" +
                              other + "\r\n" + pair + "\r\n");

    ProcessResult r = run({command});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    // An edited file beside a backup may have been a run's: restoring tells that apart.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kNotOurs), restore ? 4 : 5) << r.out;
    EXPECT_EQ(lines.back(),
              restore ? "Restored 1 file, left 5 alone" : "Deleted 1 backup, left 5 alone");
    EXPECT_EQ(readFile(live), "live  \r\n");
    EXPECT_EQ(readFile(cut), "p140  \r\n");
    EXPECT_EQ(readFile(relative), "relative  \r\n");
    EXPECT_EQ(readFile(other), "other  \r\n");
    EXPECT_EQ(readFile(at("other.htm")), "edited\r\n");
    EXPECT_FALSE(exists(pair));
    EXPECT_EQ(readFile(at("pair.htm")), restore ? "pair  \r\n" : "pair\r\n");

    // Forced, the restore still has nothing to go on but the file beside.
    if (restore) {
      ProcessResult forced = run({"--restore", "--force"});
      EXPECT_EQ(forced.exitCode, 1) << forced.out;
      EXPECT_EQ(readFile(at("other.htm")), "edited\r\n");
      EXPECT_EQ(readFile(other), "other  \r\n");
    }
  }
}

// After a removal the list no longer names what was removed, and a new file
// under an old backup's name is not a backup a run made.
TEST_F(BackupsTest, ANewFileUnderARemovedBackupsNameIsLeftAlone) {
  write("a.htm", "a  \r\n");
  write("b.htm", "b  \r\n");
  ASSERT_EQ(run({"--like-window", "-j", "1", "."}).exitCode, 0);
  ASSERT_EQ(run({"--remove-backups"}).out, "Deleted 2 backups\n");
  const std::string mine = write("a.htm.bak", "the user's own\r\n");
  for (const char* command : {"--remove-backups", "--restore"}) {
    ProcessResult r = run({command});
    EXPECT_EQ(r.exitCode, 0) << command << ": " << r.out << r.err;
    EXPECT_EQ(readFile(mine), "the user's own\r\n") << command;
    EXPECT_EQ(readFile(at("a.htm")), "a\r\n") << command;
  }

  // A backup replaced after the run, even with content of the same size, is
  // no longer the one the run made.
  ASSERT_EQ(run({"--like-window", "-j", "1", "."}).exitCode, 0);
  std::filesystem::remove(at("b.htm.bak"));
  writeFile(at("b.htm.bak"), "b  \r\n");
  ProcessResult r = run({"--remove-backups"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, at("b.htm") + kBackupListSuffix + "\n" + kNotOurs +
                       "\nDeleted 1 backup, left 1 alone\n");
  EXPECT_TRUE(exists(at("b.htm.bak")));
}

// A run that makes no backup, here one that finds nothing to clean, leaves
// the list of the run before it as it was.
TEST_F(BackupsTest, ARunThatMakesNoBackupKeepsThePreviousList) {
  write("t1/a.htm", "a  \r\n");
  write("t2/note.txt", "not   matched  \r\n");
  ASSERT_EQ(run({"--like-window", "-j", "1", at("t1")}).exitCode, 0);
  ASSERT_EQ(run({"--like-window", "--allow-no-match", "-j", "1", at("t2")}).exitCode, 0);
  ProcessResult r = run({"--restore"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, at("t1/a.htm") + "\nRestored 1 file\n");
  EXPECT_EQ(readFile(at("t1/a.htm")), "a  \r\n");
}

// The backups of a run that is still going (here a window's, held by this
// process) are neither deleted nor restored; once it is over, they are.
TEST_F(BackupsTest, TheBackupsOfARunStillGoingAreLeftAloneUntilItIsOver) {
  const std::string page = write("a.htm", "a\r\n");
  const std::string backup = write("a.htm.bak", "a  \r\n");
  AppState state;
  state.WindowsFolder = platform::windowsFolder() + platform::kSeparator;
  BackupList going(state);
  platform::FileStamp held;
  ASSERT_EQ(platform::fs().fileStamp(backup, &held), 0);
  going.AppendBackup(at("a.htm") + kBackupListSuffix, held);

  ProcessResult restored = run({"--restore", "--force"});
  EXPECT_EQ(restored.exitCode, 1);
  EXPECT_EQ(restored.out, at("a.htm") +
                              "\n  left alone: the run that made it is still going\n"
                              "Restored 0 files, left 1 alone\n");
  ProcessResult removed = run({"--remove-backups"});
  EXPECT_EQ(removed.exitCode, 1);
  EXPECT_EQ(removed.out, at("a.htm") + kBackupListSuffix +
                             "\n  left alone: the run that made it is still going\n"
                             "Deleted 0 backups, left 1 alone\n");
  EXPECT_EQ(readFile(page), "a\r\n");
  EXPECT_EQ(readFile(backup), "a  \r\n");

  going.CloseBackupList();
  restored = run({"--restore"});
  EXPECT_EQ(restored.exitCode, 0) << restored.out;
  EXPECT_EQ(readFile(page), "a  \r\n");
  EXPECT_FALSE(exists(backup));
}

const std::string kPage = "<p>a   b</p>  \r\n";
const std::string kClean = "<p>a b</p>\r\n";  // by the defaults and by the window's rules
const std::string kTaken = "  passed over: backup name taken by a file Quorvin did not make";

// By the defaults a FILE.bak that no record names is never replaced or
// deleted: its page is passed over with backups, and cleaned without one
// under --no-backup. An earlier run's backup is replaced as ever, and the
// window's rules replace whatever is there.
TEST_F(BackupsTest, TheDefaultsNeverReplaceAFileBakNoRecordNames) {
  enum class Bak { kUsersCopy, kSecondName, kLink, kEarlierRunsBackup };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Bak there;
    std::string told;  // the line after the page's path; "" when cleaned
    std::string page;  // a.htm afterwards
    std::string kept;  // a.htm.bak afterwards
  } cases[] = {
      {"the user's copy", {}, Bak::kUsersCopy, kTaken, kPage, "mine\r\n"},
      {"the user's copy, --no-backup", {"--no-backup"}, Bak::kUsersCopy, "", kClean, "mine\r\n"},
      {"the user's copy, -j 4", {"-j", "4"}, Bak::kUsersCopy, kTaken, kPage, "mine\r\n"},
      {"a second name of the page", {}, Bak::kSecondName, kTaken, kPage, kPage},
      {"a second name, --no-backup", {"--no-backup"}, Bak::kSecondName, "", kClean, kPage},
#ifndef _WIN32
      {"a link", {}, Bak::kLink, kTaken, kPage, "elsewhere\r\n"},
#endif
      {"an earlier run's backup", {}, Bak::kEarlierRunsBackup, "", kClean, kPage},
      {"the user's copy, --like-window", {"--like-window"}, Bak::kUsersCopy, "", kClean, kPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(at("t"));
    const std::string page = write("t/a.htm", kPage);
    const std::string bak = page + ".bak";
    switch (c.there) {
      case Bak::kUsersCopy:
        write("t/a.htm.bak", "mine\r\n");
        break;
      case Bak::kSecondName:
        std::filesystem::create_hard_link(page, bak);
        break;
      case Bak::kLink:
        std::filesystem::create_symlink(write("elsewhere.txt", "elsewhere\r\n"), bak);
        break;
      case Bak::kEarlierRunsBackup:
        write("t/a.htm", "the first  \r\n");
        ASSERT_EQ(run({at("t")}).exitCode, 0);
        write("t/a.htm", kPage);
        break;
    }
    std::vector<std::string> args = c.args;
    args.push_back(at("t"));
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind(page + "\n" + (c.told.empty() ? "" : c.told + "\n"), 0), 0u) << r.out;
    EXPECT_EQ(linesOf(r.out).size(), c.told.empty() ? 2u : 3u) << r.out;
    EXPECT_EQ(readFile(page), c.page);
    EXPECT_EQ(readFile(bak), c.kept);
  }
#ifndef _WIN32
  EXPECT_EQ(readFile(at("elsewhere.txt")), "elsewhere\r\n");
#endif
}

// A mask that takes the backups too: FILE.bak waits for FILE, and a backup
// the run made is passed over rather than cleaned, so that one --restore
// gives back every byte of every file the run touched. By the window's
// rules FILE.bak goes with FILE's cleaning, also without backups.
TEST_F(BackupsTest, AMaskThatTakesTheBackupsLeavesARunRestorable) {
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::filesystem::remove_all(at("t"));
    write("t/b.htm", "the first  \r\n");
    ASSERT_EQ(run({at("t")}).exitCode, 0);  // an earlier run's b.htm.bak
    const std::map<std::string, std::string> before = {
        {"t/a.htm", kPage}, {"t/a.htm.bak", "mine  \r\n"}, {"t/b.htm", kPage},
        {"t/c.htm", kPage}, {"t/sub/d.htm", kPage},        {"t/sub/d.htm.bak", "mine  \r\n"}};
    for (const auto& [file, content] : before) write(file, content);
    const ProcessResult r = run({"-j", jobs, "--mask", "*.htm*", at("t")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(linesOf(r.out),
              (std::vector<std::string>{at("t/a.htm"), kTaken, at("t/a.htm.bak"), at("t/b.htm"),
                                        at("t/b.htm.bak"), "  passed over: a backup this run made",
                                        at("t/c.htm"), at("t/sub/d.htm"), kTaken,
                                        at("t/sub/d.htm.bak"), "36/48 (75%)"}));
    EXPECT_EQ(readFile(at("t/a.htm.bak")), "mine\r\n");
    EXPECT_EQ(readFile(at("t/b.htm.bak")), kPage);
    const ProcessResult undo = run({"--restore"});
    EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
    for (const auto& [file, content] : before) EXPECT_EQ(readFile(at(file)), content) << file;
    EXPECT_FALSE(exists(at("t/a.htm.bak.bak")));
    EXPECT_FALSE(exists(at("t/b.htm.bak")));

    for (const std::vector<std::string>& window :
         {std::vector<std::string>{"--like-window"}, {"--like-window", "--no-backup"}}) {
      SCOPED_TRACE(window.back());
      for (const auto& [file, content] : before) write(file, content);
      std::vector<std::string> args = {"-j", jobs, "--mask", "*.htm*"};
      args.insert(args.end(), window.begin(), window.end());
      args.push_back(at("t"));
      const ProcessResult w = run(args);
      EXPECT_EQ(w.exitCode, 0) << w.err;
      const std::string reason = window.size() == 1 ? "  passed over: a backup this run made"
                                                    : "  passed over: gone before its turn";
      EXPECT_EQ(linesOf(w.out)[2], reason) << w.out;
      EXPECT_EQ(readFile(at("t/a.htm")), kClean);
      EXPECT_EQ(exists(at("t/a.htm.bak")), window.size() == 1);
      EXPECT_FALSE(exists(at("t/a.htm.bak.bak")));
      if (window.size() == 1) {
        EXPECT_EQ(readFile(at("t/a.htm.bak")), kPage);
        EXPECT_EQ(run({"--restore"}).exitCode, 0);
        for (const char* page : {"t/a.htm", "t/b.htm", "t/c.htm", "t/sub/d.htm"})
          EXPECT_EQ(readFile(at(page)), kPage) << page;
      }
    }
  }
}

#ifndef _WIN32
// Runs at once on different trees share the list: each appends whole
// records, neither drops the other's, and both can be undone.
TEST_F(BackupsTest, TwoRunsAtOnceOnDifferentTreesAreEachRestorable) {
  constexpr int kRounds = 4;
  constexpr int kFiles = 60;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    for (const char* tree : {"t1", "t2"}) {
      for (int i = 0; i < kFiles; ++i)
        write(std::string(tree) + "/d" + std::to_string(i % 4) + "/p" + std::to_string(i) + ".htm",
              std::string(tree) + "  " + std::to_string(i) + "  \r\n");
    }
    ProcessResult runs[2];
    std::thread second([&] { runs[1] = run({"--like-window", "-q", "-j", "4", at("t2")}); });
    runs[0] = run({"--like-window", "-q", "-j", "4", at("t1")});
    second.join();
    ASSERT_EQ(runs[0].exitCode, 0) << runs[0].err;
    ASSERT_EQ(runs[1].exitCode, 0) << runs[1].err;

    ProcessResult restored = run({"--restore"});
    ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err;
    EXPECT_EQ(linesOf(restored.out).back(), "Restored " + std::to_string(2 * kFiles) + " files");
    for (const char* tree : {"t1", "t2"}) {
      for (int i = 0; i < kFiles; ++i) {
        const std::string page = at(std::string(tree) + "/d" + std::to_string(i % 4) + "/p" +
                                    std::to_string(i) + ".htm");
        EXPECT_EQ(readFile(page), std::string(tree) + "  " + std::to_string(i) + "  \r\n") << page;
        EXPECT_FALSE(exists(page + ".bak")) << page;
      }
    }
    if (HasFailure()) return;
  }
}
#endif

}  // namespace
}  // namespace quorvin::test
