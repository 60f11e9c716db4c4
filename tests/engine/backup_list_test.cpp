#include "engine/backup_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/backup_check.h"
#include "engine/io_error.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/io_error_check.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::exists;
using test::readFile;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

class BackupListTest : public ::testing::Test {
 protected:
  BackupListTest() { state.WindowsFolder = windows.path() + platform::kSeparator; }

  // Makes a backup file and records it, as the rewriter does.
  std::string backup(const std::string& name, BackupList& into) {
    const std::string path = dir.write(name + ".bak", "old " + name);
    platform::FileStamp held;
    EXPECT_EQ(platform::fs().fileStamp(path, &held), 0);
    into.AppendBackup(test::asListed(path), held);
    return path;
  }
  std::string backup(const std::string& name) { return backup(name, list); }

  // The backups the list on disk names, in its order; none without a list.
  std::vector<std::string> listed() const {
    std::vector<std::string> backups;
    for (const ListLine& line : lines()) backups.push_back(line.record.backup);
    return backups;
  }
  std::vector<ListLine> lines() const {
    return exists(list.path()) ? parseListText(readFile(list.path())).lines
                               : std::vector<ListLine>{};
  }

  // Removes what the list names, as the command line does, keeping what
  // each backup's report said.
  std::vector<RemovalReport> remove(RemovalCounts* counts = nullptr) {
    std::vector<RemovalReport> reports;
    RemovalCounts c = removeListedBackups(state.WindowsFolder,
                                          [&](const RemovalReport& r) { reports.push_back(r); });
    if (counts) *counts = c;
    return reports;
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
  EXPECT_TRUE(lines().empty());
}

TEST_F(BackupListTest, EachRecordNamesTheBackupWhatItHoldsAndItsRun) {
  const std::string a = backup("A.HTM");
  const std::string b = backup("B.HTM");
  const std::vector<ListLine> recorded = lines();
  ASSERT_EQ(recorded.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string& path = i == 0 ? a : b;
    EXPECT_EQ(recorded[i].kind, ListLine::Kind::kRecord);
    EXPECT_EQ(recorded[i].record.backup, test::asListed(path));
    platform::FileStamp now;
    ASSERT_EQ(platform::fs().fileStamp(path, &now), 0);
    EXPECT_EQ(recorded[i].record.content, now);
    EXPECT_EQ(checkListedBackup(recorded[i]), BackupCheck::kMade);
  }
  EXPECT_TRUE(isRunId(recorded[0].record.run));
  EXPECT_EQ(recorded[0].record.run, recorded[1].record.run);
}

// A backup listed twice (a file cleaned twice in one run) is deleted once,
// and the list drops both lines; a second removal finds nothing.
TEST_F(BackupListTest, RemovalDeletesEachBackupOnceAndDropsWhatItDeleted) {
  std::vector<std::string> paths;
  for (int pass = 0; pass < 2; ++pass) paths = {backup("INDEX.HTM"), backup("a b.HTM")};
  backup("GONE.HTM");
  std::remove((dir / "GONE.HTM.bak").c_str());
  list.CloseBackupList();

  RemovalCounts counts;
  EXPECT_EQ(remove(&counts).size(), 2u);
  EXPECT_EQ(counts.removed, 2u);
  EXPECT_EQ(counts.leftAlone, 0u);
  for (const std::string& p : paths) EXPECT_FALSE(exists(p)) << p;
  // The list goes with its last record.
  EXPECT_FALSE(exists(list.path()));

  EXPECT_TRUE(remove(&counts).empty());
  EXPECT_EQ(counts.removed, 0u);
}

TEST_F(BackupListTest, TheFirstBackupAfterARemoveStartsAFreshList) {
  const std::string first = backup("ONE.HTM");
  const std::string kept = dir.write("KEPT.HTM.bak", "replaced after the run");
  backup("KEPT.HTM");
  test::writeFile(kept, "not the backup");
  list.RemoveListedBackups();
  ASSERT_EQ(listed(), std::vector<std::string>{test::asListed(kept)});
  const std::string second = backup("TWO.HTM");
  EXPECT_EQ(listed(), std::vector<std::string>{test::asListed(second)});
  EXPECT_FALSE(exists(first));
  EXPECT_TRUE(exists(second));
  EXPECT_TRUE(exists(kept));
}

// The window's button deletes what its own runs made, as the window of
// old, whose list named nothing else; other runs' backups are not its to touch.
TEST_F(BackupListTest, TheButtonRemovesTheBackupsOfItsOwnRunsOnly) {
  AppState otherState = state;
  BackupList other(otherState);
  const std::string theirs = backup("THEIRS.HTM", other);
  const std::string mine = backup("MINE.HTM");
  other.CloseBackupList();
  list.RemoveListedBackups();
  EXPECT_FALSE(state.BackupListOpen);
  EXPECT_FALSE(exists(mine));
  EXPECT_TRUE(exists(theirs));
  EXPECT_EQ(listed(), std::vector<std::string>{test::asListed(theirs)});
}

TEST_F(BackupListTest, RemoveWithNoListFailsWithFileNotFound) {
  const std::string kept = dir.write("INDEX.HTM.bak", "old");
  EXPECT_TRUE(test::throwsIoError([&] { list.RemoveListedBackups(); }, 2, "File not found"));
  EXPECT_FALSE(state.BackupListOpen);
  EXPECT_TRUE(exists(kept));
}

// Every byte a name can hold comes back as it went in: none splits a line,
// ends the list or makes a second entry.
TEST_F(BackupListTest, NamesWithAnyByteAreRecordedWhole) {
#ifdef _WIN32
  // Names of any script, whether the code page holds them or not: 中文, an emoji.
  const std::vector<std::string> names = {"a;b.HTM",
                                          "tab less.HTM",
                                          "\xC2\xA0\xC3\xBF.HTM",
                                          "back\\slash",
                                          "\xE4\xB8\xAD\xE6\x96\x87.HTM",
                                          "\xF0\x9F\x98\x80.HTM"};
  const std::vector<std::string> decoys;
#else
  const std::vector<std::string> names = {
      "cr\r",     "lf\nx",     "crlf\r\n", "end\x1Amark", "nul\x01next", "tab\there", "del\x7F",
      "\xFF\xA0", "back\\x0a", "back\\",   "\\x00",       "esc\x1B[0m",  "a\r\x1A\n"};
  // What a list cut at the CR, LF or 0x1A would name: these stay.
  const std::vector<std::string> decoys = {"cr", "lf", "crlf", "end", "a"};
#endif
  std::vector<std::string> decoyPaths;
  for (const std::string& d : decoys) {
    decoyPaths.push_back(dir.write(d, "decoy"));
    decoyPaths.push_back(dir.write(d + ".bak", "decoy"));
  }
  std::vector<std::string> backups;
  for (const std::string& name : names) backups.push_back(test::asListed(backup(name)));
  EXPECT_EQ(listed(), backups);
  for (const ListLine& line : lines()) EXPECT_EQ(line.kind, ListLine::Kind::kRecord) << line.text;

  list.CloseBackupList();
  RemovalCounts counts;
  remove(&counts);
  EXPECT_EQ(counts.removed, names.size());
  EXPECT_EQ(counts.leftAlone, 0u);
  for (const std::string& b : backups) EXPECT_FALSE(exists(b)) << b;
  for (const std::string& d : decoyPaths) EXPECT_TRUE(exists(d)) << d;
}

#ifndef _WIN32
// The bytes on the disk, not the reader's account of them: every byte of a
// name below 0x20, DEL and the backslash are written as \xHH, so that only
// TABs part a record's fields and only LFs end lines.
TEST_F(BackupListTest, TheListOnDiskHoldsEveryControlByteOfANameEscaped) {
  std::string name = "n";
  std::string escaped = "n";
  auto escape = [&](int byte) {
    name += static_cast<char>(byte);
    escaped += "\\x";
    escaped += "0123456789abcdef"[byte >> 4];
    escaped += "0123456789abcdef"[byte & 15];
  };
  for (int byte = 1; byte < 0x20; ++byte) escape(byte);
  escape(0x7F);
  escape('\\');
  backup(name);
  list.CloseBackupList();
  const std::string bytes = readFile(list.path());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\t' || c == '\n' || (byte >= 0x20 && byte != 0x7F)) << int{byte};
  }
  EXPECT_NE(bytes.find("/" + escaped + ".bak\t"), std::string::npos) << bytes;
}
#endif

TEST_F(BackupListTest, DiscardDropsItsOwnRecordsAndTheFileWhenNothingElseIsLeft) {
  const std::string b = backup("INDEX.HTM");
  list.DiscardBackupList();
  EXPECT_FALSE(state.BackupListOpen);
  EXPECT_FALSE(exists(list.path()));
  EXPECT_TRUE(exists(b));    // the backups themselves stay
  list.DiscardBackupList();  // no list: nothing happens

  // Another run's records are not this list's to drop.
  AppState otherState = state;
  BackupList other(otherState);
  const std::string theirs = backup("THEIRS.HTM", other);
  backup("MINE.HTM");
  list.DiscardBackupList();
  EXPECT_EQ(listed(), std::vector<std::string>{test::asListed(theirs)});
  other.CloseBackupList();
  list.DiscardBackupList();
  EXPECT_EQ(listed(), std::vector<std::string>{test::asListed(theirs)});
}

TEST_F(BackupListTest, CloseKeepsTheListWithEveryRecord) {
  const std::string a = backup("A.HTM");
  const std::string b = backup("B.HTM");
  list.CloseBackupList();
  EXPECT_FALSE(state.BackupListOpen);
  const std::vector<std::string> both = {test::asListed(a), test::asListed(b)};
  EXPECT_EQ(listed(), both);
  list.CloseBackupList();  // not open: nothing happens
  EXPECT_EQ(listed(), both);
}

// Each record is on the disk before AppendBackup returns: a run that dies
// right after it leaves a list naming the backup, for anyone to read.
TEST_F(BackupListTest, EachRecordIsWrittenAndForcedToDiskBeforeAppendReturns) {
  test::FaultyFileSystem faulty;
  backup("A.HTM");
  const int syncs = faulty.calls(test::FsOp::kSync, "quorvin1");
  EXPECT_GE(syncs, 1);
  backup("B.HTM");
  EXPECT_EQ(faulty.calls(test::FsOp::kSync, "quorvin1"), syncs + 1);
  EXPECT_EQ(faulty.openFiles(), 0);
  EXPECT_EQ(listed().size(), 2u);  // while the run still goes on

  for (test::FsOp op : {test::FsOp::kWrite, test::FsOp::kSync}) {
    faulty.failAt(op, 1, platform::err::kDiskFull, "quorvin1");
    EXPECT_TRUE(test::throwsIoError([&] { backup("C.HTM"); }, platform::err::kDiskFull))
        << test::fsOpName(op);
    faulty.clearFaults();
    EXPECT_EQ(faulty.openFiles(), 0);
  }
}

// Opening starts a run but changes no record: an earlier run's list stays
// until this run's first backup. A list that cannot be written fails the
// open, as it would fail the first backup.
TEST_F(BackupListTest, OpeningKeepsTheListUntilTheFirstBackupAndFailsOnAReadOnlyOne) {
  const std::string old = backup("OLD.HTM");
  list.CloseBackupList();
  list.OpenBackupList();
  EXPECT_EQ(listed(), std::vector<std::string>{test::asListed(old)});
  const std::string fresh = backup("NEW.HTM");
  EXPECT_EQ(listed(), std::vector<std::string>{test::asListed(fresh)});
  list.CloseBackupList();

  ASSERT_EQ(platform::fs().setAttributes(list.path(), platform::attr::kReadOnly), 0);
  for (int how = 0; how < 2; ++how) {
    EXPECT_TRUE(test::throwsIoError(
        [&] {
          if (how == 0)
            list.OpenBackupList();
          else
            backup("X.HTM");
        },
        platform::err::kAccessDenied, "File access denied"));
    EXPECT_FALSE(state.BackupListOpen);
  }
  platform::fs().setAttributes(list.path(), 0);
  EXPECT_EQ(listed(), std::vector<std::string>{test::asListed(fresh)});
}

// Runs at once share the list: a run's first backup drops the records of
// runs that are over and keeps those of runs still going, and removals
// leave the backups of a run still going alone.
TEST_F(BackupListTest, RunsAtOnceKeepEachOthersRecords) {
  const std::string over = backup("OVER.HTM");
  list.CloseBackupList();
  AppState firstState = state, secondState = state;
  BackupList first(firstState), second(secondState);
  const std::string a = backup("A.HTM", first);
  const std::string b = backup("B.HTM", second);
  EXPECT_THAT(listed(), ElementsAre(test::asListed(a), test::asListed(b)));
  EXPECT_TRUE(exists(over));

  RemovalCounts counts;
  const std::vector<RemovalReport> reports = remove(&counts);
  EXPECT_EQ(counts.leftAlone, 2u);
  for (const RemovalReport& r : reports) EXPECT_EQ(r.reason, kRunStillGoing) << r.backup;
  EXPECT_TRUE(exists(a));
  EXPECT_TRUE(exists(b));

  first.CloseBackupList();
  remove(&counts);
  EXPECT_EQ(counts.removed, 1u);
  EXPECT_FALSE(exists(a));
  EXPECT_TRUE(exists(b));
  EXPECT_EQ(listed(), std::vector<std::string>{test::asListed(b)});
}

// A run that began while others went on made its first backup only once
// they were over (they had cleaned what it reached until then): that backup
// dropped their records, so that one --restore no longer undid all the
// runs that overlapped.
TEST_F(BackupListTest, AFirstBackupKeepsTheRecordsOfRunsThatWentOnMeanwhile) {
  backup("OVER.HTM");  // of a run over before the others began
  list.CloseBackupList();
  AppState firstState = state, secondState = state, thirdState = state;
  BackupList first(firstState), second(secondState), third(thirdState);
  first.OpenBackupList();
  const std::string a = backup("A.HTM", first);
  second.OpenBackupList();
  third.OpenBackupList();  // begun and over while the second went on
  const std::string c = backup("C.HTM", third);
  third.CloseBackupList();
  first.CloseBackupList();
  const std::string b = backup("B.HTM", second);
  EXPECT_THAT(listed(), ElementsAre(test::asListed(a), test::asListed(c), test::asListed(b)));
  second.CloseBackupList();

  // A run that begins now drops them all.
  list.OpenBackupList();
  const std::string d = backup("D.HTM");
  EXPECT_EQ(listed(), std::vector<std::string>{test::asListed(d)});
}

TEST_F(BackupListTest, AppendsFromSeveralThreadsAndRunsKeepEveryRecordWhole) {
  constexpr int kThreads = 6;
  constexpr int kEach = 100;
  AppState otherState = state;
  BackupList other(otherState);
  std::vector<std::thread> threads;
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i)
      expected.push_back(
          test::asListed(dir / ("t" + std::to_string(t) + "-" + std::to_string(i) + ".bak")));
    threads.emplace_back([this, t, &other] {
      BackupList& into = t % 2 ? other : list;
      for (int i = 0; i < kEach; ++i)
        into.AppendBackup(
            test::asListed(dir / ("t" + std::to_string(t) + "-" + std::to_string(i) + ".bak")),
            platform::FileStamp{static_cast<int64_t>(i), 1, 2, 3});
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_THAT(listed(), UnorderedElementsAreArray(expected));
  for (const ListLine& line : lines()) EXPECT_EQ(line.kind, ListLine::Kind::kRecord) << line.text;
}

// Records edited by hand, even with the true identity of the file they
// name, touch nothing that is not a backup beside its file.
TEST_F(BackupListTest, RecordsThatNameNoBackupBesideItsFileTouchNothing) {
  const std::string live = dir.write("live.htm", "live");
  const std::string beside = dir.write("a.htm.bak", "a backup");
  platform::FileStamp liveStamp, besideStamp;
  ASSERT_EQ(platform::fs().fileStamp(live, &liveStamp), 0);
  ASSERT_EQ(platform::fs().fileStamp(beside, &besideStamp), 0);
  const std::vector<BackupRecord> forged = {
      {live, liveStamp, "0123456789abcdef"},                        // the live page
      {"a.htm.bak", besideStamp, "0123456789abcdef"},               // relative
      {dir / "./a.htm.bak", besideStamp, "0123456789abcdef"},       // "." for a name
      {dir / "sub/../a.htm.bak", besideStamp, "0123456789abcdef"},  // ".." for a name
      {dir / "/a.htm.bak", besideStamp, "0123456789abcdef"},        // an empty name
  };
  std::vector<std::string> lines;
  for (const BackupRecord& record : forged) lines.push_back(recordLine(record));
  test::CurrentFolderScope inTree(dir.path());
  test::writeFile(list.path(), listText(true, lines, {}));
  RemovalCounts counts;
  for (const RemovalReport& r : remove(&counts)) EXPECT_EQ(r.reason, kNotMadeByARun) << r.backup;
  EXPECT_EQ(counts.removed, 0u);
  EXPECT_EQ(counts.leftAlone, forged.size());
  EXPECT_TRUE(exists(live));
  EXPECT_TRUE(exists(beside));
  EXPECT_EQ(listed().size(), forged.size());
}

// A record cut short (a full disk, a crash) neither swallows the next one
// nor counts as a record.
TEST_F(BackupListTest, ARecordCutShortIsNoRecordAndTakesNoOtherWithIt) {
  const std::string a = backup("A.HTM");
  test::writeFile(list.path(), readFile(list.path()) + lines().front().text.substr(0, 30));
  const std::string b = backup("B.HTM");
  EXPECT_EQ(listed().back(), test::asListed(b));
  EXPECT_EQ(listed().front(), test::asListed(a));
  list.CloseBackupList();
  RemovalCounts counts;
  remove(&counts);
  EXPECT_EQ(counts.removed, 2u);
  EXPECT_EQ(counts.leftAlone, 1u);
}

// With backups, nothing is backed up before its record is on the disk:
// when the record cannot be written the file is left as it was.
TEST(BackupRecordFirst, AFileWhoseRecordCannotBeWrittenKeepsItsContentAndGetsNoBackup) {
  for (test::FsOp op : {test::FsOp::kOpen, test::FsOp::kWrite, test::FsOp::kSync}) {
    SCOPED_TRACE(test::fsOpName(op));
    test::RunEnv env;
    env.settings.KeepBackups = true;
    const std::string file = env.dir.write("A.HTM", "a  \r\n");
    test::FaultyFileSystem faulty;
    faulty.inject({op, 1, platform::err::kDiskFull, "quorvin1", true});
    EXPECT_THROW(env.clean("A.HTM"), IoError);
    EXPECT_EQ(readFile(file), "a  \r\n");
    EXPECT_FALSE(exists(file + ".bak"));
    EXPECT_EQ(faulty.openFiles(), 0);
  }
}

// A run that ends before its first backup leaves the list of the run before.
TEST(BackupRecordFirst, ARunThatFailsBeforeItsFirstBackupKeepsThePreviousList) {
  test::RunEnv env;
  env.settings.KeepBackups = true;
  env.dir.write("A.HTM", "a  \r\n");
  env.clean("A.HTM");
  const std::vector<std::string> before = env.listedBackups();
  ASSERT_EQ(before.size(), 1u);

  env.dir.write("B.HTM", "b  \r\n");
  env.backups.OpenBackupList();
  test::FaultyFileSystem faulty;
  faulty.failAt(test::FsOp::kOpen, 1, platform::err::kAccessDenied, "B.HTM");
  EXPECT_THROW(env.clean("B.HTM"), IoError);
  EXPECT_EQ(env.listedBackups(), before);
}

}  // namespace
}  // namespace quorvin
