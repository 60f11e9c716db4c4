#include "engine/restore.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/io_error.h"
#include "engine/text_lines.h"
#include "platform/file_system.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/io_error_check.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::attributesOf;
using test::exists;
using test::readFile;
using test::TempDir;
using Outcome = RestoreReport::Outcome;

struct FormCase {
  const char* name;
  std::string backup;
  std::string current;
  bool cleanedForm;
};

class CleanedForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(CleanedForm, MatchesAnyWayARunCouldHaveWritten) {
  const FormCase& c = GetParam();
  TempDir dir;
  EXPECT_EQ(isCleanedFormOf(dir.write("current", c.current), dir.write("backup", c.backup)),
            c.cleanedForm);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CleanedForm,
    ::testing::Values(FormCase{"markup", "<b>a</b>   b  \r\nc\r\n", "<b>a</b> b\r\nc\r\n", true},
                      FormCase{"plain", "a   b  \r\n", "a   b\r\n", true},
                      FormCase{"lf_file_as_one_line", "a  \nb\n", "a  \nb\n\r\n", true},
                      FormCase{"kept_line_ends", "a  \nb \r\nc \r", "a\nb\r\nc\r", true},
                      FormCase{"already_clean", "a\r\n", "a\r\n", true},
                      FormCase{"end_mark_dropped", "a \r\n\x1A", "a\r\n", true},
                      FormCase{"empty", "", "", true},
                      FormCase{"edited_line", "a  \r\nb\r\n", "a\r\nB\r\n", false},
                      FormCase{"cut_short", "a  \r\nb\r\n", "a\r\n", false},
                      FormCase{"grown", "a  \r\n", "a\r\nb\r\n", false},
                      FormCase{"unchanged_but_was_dirty", "a  \r\n", "a  \r\n", false},
                      FormCase{"mixed_modes", "a   b \r\nc   d \r\n", "a b\r\nc   d\r\n", false},
                      FormCase{"html", "<pre>a   b </pre>  x   y  \n", "<pre>a   b </pre> x y\n",
                               true},
                      FormCase{"html_edited", "<pre>a   b</pre>\n", "<pre>a  b</pre>\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file written in place over its backup, or its backup over it, and cut
// short anywhere, is told from an edit by its bytes alone.
TEST(RelationToBackup, TellsEveryStateOfAWriteInPlaceFromAnEdit) {
  using Relation = BackupRelation;
  const std::string old = "<p>a   b</p>   \n<p>c    d</p>  \n<p>e</p>  \n";
  const std::string cleaned = "<p>a b</p>\n<p>c d</p>\n<p>e</p>\n";
  const size_t n = cleaned.size();
  auto mix = [&](size_t a, size_t b) {  // old to a, cleaned to b, then old
    return old.substr(0, a) + cleaned.substr(a, b - a) + old.substr(std::min(b, old.size()));
  };
  std::string edited = cleaned;
  edited[5] = 'X';
  const struct {
    const char* name;
    std::string content;
    Relation relation;
  } cases[] = {
      {"the backup", old, Relation::kSame},
      {"cleaned", cleaned, Relation::kCleaned},
      {"cleaned over it, past the first change", mix(0, 6), Relation::kBetween},
      {"cleaned over it, a few lines", mix(0, 12), Relation::kBetween},
      {"cleaned over it, not yet cut", mix(0, n), Relation::kBetween},
      {"it over the cleaned text, cut", old.substr(0, 7) + cleaned.substr(7), Relation::kBetween},
      {"it over the cleaned text, past its end", old.substr(0, n + 3), Relation::kBetween},
      {"it over a cleaned part", mix(4, 15), Relation::kBetween},
      {"an edited cleaned text", edited, Relation::kOther},
      {"an edit after a cleaned part", mix(0, 12).replace(20, 1, "X"), Relation::kOther},
      {"the backup cut short", old.substr(0, n - 3), Relation::kOther},
      {"grown", cleaned + "more\n", Relation::kOther},
      {"empty", "", Relation::kOther},
  };
  TempDir dir;
  dir.write("page.htm.bak", old);
  std::unique_ptr<platform::Folder> folder;
  ASSERT_EQ(platform::fs().openFolder(dir.path(), &folder), 0);
  for (const auto& c : cases) {
    test::writeFile(dir / "page.htm", c.content);
    EXPECT_EQ(relationToBackup(*folder, "page.htm", "page.htm.bak"), c.relation) << c.name;
  }
}

// A tree after runs with backups, made by hand: each file's backup holds its
// old content and the list records the backups as a run that is over does.
class Restore : public ::testing::Test {
 protected:
  Restore() { state_.WindowsFolder = windows_.path() + platform::kSeparator; }

  // A file that a run cleaned: old content in the backup, cleaned content in place.
  std::string cleaned(const std::string& name, const std::string& before,
                      const std::string& after) {
    tree_.write(name + ".bak", before);
    return tree_.write(name, after);
  }
  // Records each backup as it stands, in one run of the list, then ends it.
  void writeList(const std::vector<std::string>& names) {
    AppState state = state_;
    BackupList backups(state);
    for (const std::string& name : names) {
      platform::FileStamp held;
      platform::fs().fileStamp(at(name) + ".bak", &held);
      backups.AppendBackup(test::asListed(at(name) + ".bak"), held);
    }
  }
  // The backups the list names; none without a list.
  std::vector<std::string> list() const {
    std::vector<std::string> backups;
    const std::string path = windows_ / BackupList::kFileName;
    if (!exists(path)) return backups;
    for (const ListLine& line : parseListText(readFile(path)).lines)
      backups.push_back(line.record.backup);
    return backups;
  }
  std::string listed(const std::string& name) const { return test::asListed(at(name) + ".bak"); }
  std::string at(const std::string& name) const { return tree_ / name; }

  std::map<std::string, RestoreReport> restore(bool force, RestoreCounts* counts = nullptr) {
    std::map<std::string, RestoreReport> seen;
    std::vector<std::string> order;
    RestoreCounts c = restoreBackups(state_, force, [&](const RestoreReport& r) {
      EXPECT_EQ(seen.count(r.file), 0u) << r.file << " reported twice";
      seen[r.file] = r;
      order.push_back(r.file);
    });
    if (counts) *counts = c;
    order_ = order;
    return seen;
  }

  AppState state_;
  TempDir windows_;
  TempDir tree_;
  std::vector<std::string> order_;
};

TEST_F(Restore, PutsBackUneditedFilesAndLeavesTheRestByName) {
  cleaned("a.htm", "a  \r\n", "a\r\n");
  cleaned("b.htm", "b  \r\n", "b\r\n");
  test::writeFile(at("b.htm"), "edited\r\n");
  test::writeFile(at("c.htm"), "c\r\n");  // its backup is gone
  cleaned("d.htm", "d  \r\n", "d\r\n");
  std::remove(at("d.htm").c_str());
  writeList({"a.htm", "b.htm", "a.htm", "c.htm", "d.htm"});

  RestoreCounts counts;
  auto seen = restore(false, &counts);
  EXPECT_EQ(order_, (std::vector<std::string>{at("a.htm"), at("b.htm"), at("c.htm"), at("d.htm")}));
  EXPECT_EQ(seen[at("a.htm")].outcome, Outcome::kRestored);
  EXPECT_EQ(seen[at("b.htm")].outcome, Outcome::kEdited);
  EXPECT_EQ(seen[at("c.htm")].outcome, Outcome::kBackupMissing);
  EXPECT_EQ(seen[at("d.htm")].outcome, Outcome::kFileMissing);
  for (const char* name : {"b.htm", "c.htm", "d.htm"})
    EXPECT_FALSE(seen[at(name)].reason.empty()) << name;
  EXPECT_EQ(counts.listed, 4u);
  EXPECT_EQ(counts.restored, 1u);
  EXPECT_EQ(counts.leftAlone, 3u);

  EXPECT_EQ(readFile(at("a.htm")), "a  \r\n");
  EXPECT_FALSE(exists(at("a.htm.bak")));
  EXPECT_EQ(readFile(at("b.htm")), "edited\r\n");
  EXPECT_EQ(readFile(at("b.htm.bak")), "b  \r\n");
  EXPECT_EQ(readFile(at("c.htm")), "c\r\n");
  EXPECT_FALSE(exists(at("d.htm")));
  // What is left alone with a backup stays listed, for a forced restore.
  EXPECT_EQ(list(), (std::vector<std::string>{listed("b.htm"), listed("d.htm")}));

  // Forced: the edited file and the missing one get their backups back.
  seen = restore(true, &counts);
  EXPECT_EQ(counts.restored, 2u);
  EXPECT_EQ(counts.leftAlone, 0u);
  EXPECT_EQ(readFile(at("b.htm")), "b  \r\n");
  EXPECT_EQ(readFile(at("d.htm")), "d  \r\n");
  EXPECT_FALSE(exists(at("b.htm.bak")));
  EXPECT_FALSE(exists(at("d.htm.bak")));
  // The list goes with its last record.
  EXPECT_FALSE(exists(windows_ / BackupList::kFileName));

  // Once more: no list names nothing to do.
  seen = restore(false, &counts);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(counts.listed, 0u);
}

TEST_F(Restore, CarriesTheCleanedFilesAttributesOver) {
  const std::string file = cleaned("ro.htm", "x  \r\n", "x\r\n");
  ASSERT_EQ(platform::fs().setAttributes(file, platform::attr::kReadOnly), 0);
  const unsigned mode = test::modeOf(file);
  writeList({"ro.htm"});

  std::map<std::string, RestoreReport> seen;
  std::vector<std::pair<test::FsOp, std::string>> calls;
  {
    test::FaultyFileSystem faulty;
    faulty.observe([&](test::FsOp op, const std::string& path, const std::string&) {
      if (op == test::FsOp::kSetAttributes || op == test::FsOp::kReplace)
        calls.emplace_back(op, path);
    });
    seen = restore(false);
  }
  EXPECT_EQ(seen[file].outcome, Outcome::kRestored) << seen[file].reason;
  EXPECT_EQ(readFile(file), "x  \r\n");
  EXPECT_EQ(attributesOf(file), platform::attr::kReadOnly | platform::attr::kArchive);
  EXPECT_EQ(test::modeOf(file), mode);
  // The word is put back by the restore itself, on the restored file, not
  // only carried by the permission bits that the backup was given (where
  // files have them).
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back(), std::make_pair(test::FsOp::kSetAttributes, file));
  EXPECT_EQ(calls[calls.size() - 2].first, test::FsOp::kReplace);
}

TEST_F(Restore, AFileThatCannotBeReplacedKeepsItsBackupListed) {
  const std::string file = cleaned("held.htm", "h  \r\n", "h\r\n");
  writeList({"held.htm"});
  LineReader holder;  // nobody may rename or delete the file while it is open
  holder.open(file);

  auto seen = restore(true);
  EXPECT_EQ(seen[file].outcome, Outcome::kFailed);
#ifdef _WIN32
  // Windows refuses a rename over a file in use with 5, not 32.
  EXPECT_NE(seen[file].reason.find("File access denied"), std::string::npos) << seen[file].reason;
#else
  EXPECT_NE(seen[file].reason.find("I/O error 32"), std::string::npos) << seen[file].reason;
#endif
  holder.close();
  EXPECT_EQ(readFile(file), "h\r\n");
  EXPECT_EQ(readFile(file + ".bak"), "h  \r\n");
  EXPECT_EQ(list(), std::vector<std::string>{listed("held.htm")});
}

#ifndef _WIN32
// A file with several names, cleaned in place, gets its backup's content in
// place again: every name sees it.
TEST_F(Restore, AFileWithSeveralNamesIsPutBackInPlace) {
  const std::string file = cleaned("a.htm", "a  \n", "a\n");
  const std::string other = at("other.htm");
  ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
  writeList({"a.htm"});
  auto seen = restore(false);
  EXPECT_EQ(seen[file].outcome, Outcome::kRestored) << seen[file].reason;
  EXPECT_EQ(readFile(file), "a  \n");
  EXPECT_EQ(readFile(other), "a  \n");
  EXPECT_FALSE(exists(file + ".bak"));
}
#endif

TEST_F(Restore, WithoutAListNothingIsListed) {
  RestoreCounts counts;
  EXPECT_TRUE(restore(true, &counts).empty());
  EXPECT_EQ(counts.listed, 0u);
}

// A backup is put back only while it is the file its record names.
TEST_F(Restore, ABackupThatIsNoLongerTheOneRecordedIsLeftAloneAndStaysListed) {
  const std::string replaced = cleaned("replaced.htm", "r  \r\n", "r\r\n");
  const std::string rewritten = cleaned("rewritten.htm", "w  \r\n", "w\r\n");
  std::vector<std::string> names = {"replaced.htm", "rewritten.htm"};
#ifndef _WIN32
  const std::string linked = cleaned("linked.htm", "l  \r\n", "l\r\n");
  names.push_back("linked.htm");
#endif
  writeList(names);
  // Same content under a new file; same file, other content of the same size.
  std::remove((replaced + ".bak").c_str());
  tree_.write("replaced.htm.bak", "r  \r\n");
  test::writeFile(rewritten + ".bak", "W  \r\n");
  // Written within the clock's step of the record, the change shows only this way.
  const auto when = std::filesystem::last_write_time(rewritten + ".bak");
  std::filesystem::last_write_time(rewritten + ".bak", when - std::chrono::hours(1));
#ifndef _WIN32
  std::remove((linked + ".bak").c_str());
  TempDir elsewhere;
  const std::string target = elsewhere.write("target.htm", "l  \r\n");
  ASSERT_EQ(::symlink(target.c_str(), (linked + ".bak").c_str()), 0);
#endif

  auto seen = restore(true);
  for (const std::string& file : {replaced, rewritten}) {
    EXPECT_EQ(seen[file].outcome, Outcome::kNotMade) << file;
    EXPECT_EQ(seen[file].reason, "not a backup Quorvin made") << file;
  }
  EXPECT_EQ(readFile(replaced), "r\r\n");
  EXPECT_EQ(readFile(rewritten), "w\r\n");
#ifndef _WIN32
  EXPECT_EQ(seen[linked].outcome, Outcome::kNotMade);
  EXPECT_EQ(readFile(linked), "l\r\n");
  EXPECT_EQ(readFile(target), "l  \r\n");
#endif
  EXPECT_EQ(list().size(), names.size());
}

// A run stopped after it gave the old file its backup name and before the
// cleaned file took the file's name leaves both names on the old file.
TEST_F(Restore, ABackupThatIsStillTheFileItselfLosesOnlyItsName) {
  const std::string file = tree_.write("stopped.htm", "s  \r\n");
  ASSERT_EQ(platform::fs().hardLink(file, file + ".bak"), 0);
  writeList({"stopped.htm"});
  auto seen = restore(false);
  EXPECT_EQ(seen[file].outcome, Outcome::kRestored) << seen[file].reason;
  EXPECT_EQ(readFile(file), "s  \r\n");
  EXPECT_FALSE(exists(file + ".bak"));
  EXPECT_TRUE(list().empty());
}

// The records of a run that is still going are left alone until it ends.
TEST_F(Restore, TheBackupsOfARunStillGoingWaitUntilItEnds) {
  const std::string file = cleaned("busy.htm", "b  \r\n", "b\r\n");
  AppState running = state_;
  BackupList backups(running);
  platform::FileStamp held;
  ASSERT_EQ(platform::fs().fileStamp(file + ".bak", &held), 0);
  backups.AppendBackup(listed("busy.htm"), held);
  // Recorded, and about to be made.
  const std::string next = tree_.write("next.htm", "n  \r\n");
  ASSERT_EQ(platform::fs().fileStamp(next, &held), 0);
  backups.AppendBackup(listed("next.htm"), held);

  auto seen = restore(true);
  for (const std::string& f : {file, next}) {
    EXPECT_EQ(seen[f].outcome, Outcome::kRunGoing) << f;
    EXPECT_EQ(seen[f].reason, "the run that made it is still going");
  }
  EXPECT_EQ(readFile(file), "b\r\n");
  EXPECT_EQ(list(), (std::vector<std::string>{listed("busy.htm"), listed("next.htm")}));

  // Over, it never made the second backup: that file needs nothing.
  backups.CloseBackupList();
  seen = restore(false);
  EXPECT_EQ(seen[file].outcome, Outcome::kRestored) << seen[file].reason;
  EXPECT_EQ(seen.count(next), 0u);
  EXPECT_EQ(readFile(file), "b  \r\n");
  EXPECT_EQ(readFile(next), "n  \r\n");
  EXPECT_TRUE(list().empty());
}

// The one-path-a-line list of earlier versions recorded nothing of what was
// made: only a file that is the cleaned form of its backup shows that a run
// made the backup, forced or not.
TEST_F(Restore, AnEarlierVersionsListRestoresOnlyFilesThatAreTheCleanedFormOfTheirBackups) {
  const std::string kept = cleaned("kept.htm", "k  \r\n", "k\r\n");
  const std::string edited = cleaned("edited.htm", "e  \r\n", "edited\r\n");
  windows_.write(BackupList::kFileName,
                 test::asListed(kept + ".bak") + "\r\n" + test::asListed(edited + ".bak") + "\r\n");

  auto seen = restore(false);
  EXPECT_EQ(seen[kept].outcome, Outcome::kRestored) << seen[kept].reason;
  EXPECT_EQ(seen[edited].outcome, Outcome::kEdited);
  EXPECT_EQ(readFile(kept), "k  \r\n");
  // What is left keeps the list's form.
  EXPECT_EQ(readFile(windows_ / BackupList::kFileName), test::asListed(edited + ".bak") + "\r\n");

  seen = restore(true);
  EXPECT_EQ(seen[edited].outcome, Outcome::kNotMade);
  EXPECT_EQ(readFile(edited), "edited\r\n");
  EXPECT_EQ(readFile(edited + ".bak"), "e  \r\n");
}

}  // namespace
}  // namespace quorvin
