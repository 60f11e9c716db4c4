#include "engine/restore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/io_error.h"
#include "engine/text_lines.h"
#include "platform/file_system.h"
#include "tests/engine/run_fixture.h"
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
                      FormCase{"mixed_modes", "a   b \r\nc   d \r\n", "a b\r\nc   d\r\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A tree after runs with backups, made by hand: each file's backup holds its
// old content and the list names the backups.
class Restore : public ::testing::Test {
 protected:
  Restore() { state_.WindowsFolder = windows_.path() + "/"; }

  // A file that a run cleaned: old content in the backup, cleaned content in place.
  std::string cleaned(const std::string& name, const std::string& before,
                      const std::string& after) {
    tree_.write(name + ".bak", before);
    return tree_.write(name, after);
  }
  void writeList(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += tree_ / name + ".bak\r\n";
    windows_.write(BackupList::kFileName, text);
  }
  std::string list() const { return readFile(windows_ / BackupList::kFileName); }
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
  EXPECT_EQ(list(), at("b.htm.bak") + "\r\n" + at("d.htm.bak") + "\r\n");

  // Forced: the edited file and the missing one get their backups back.
  seen = restore(true, &counts);
  EXPECT_EQ(counts.restored, 2u);
  EXPECT_EQ(counts.leftAlone, 0u);
  EXPECT_EQ(readFile(at("b.htm")), "b  \r\n");
  EXPECT_EQ(readFile(at("d.htm")), "d  \r\n");
  EXPECT_FALSE(exists(at("b.htm.bak")));
  EXPECT_FALSE(exists(at("d.htm.bak")));
  EXPECT_EQ(list(), "");

  // Once more: the empty list names nothing to do.
  seen = restore(false, &counts);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(counts.listed, 0u);
  EXPECT_EQ(list(), "");
}

TEST_F(Restore, CarriesTheCleanedFilesAttributesOver) {
  const std::string file = cleaned("ro.htm", "x  \r\n", "x\r\n");
  ASSERT_EQ(platform::fs().setAttributes(file, platform::attr::kReadOnly), 0);
  const unsigned mode = test::modeOf(file);
  writeList({"ro.htm"});

  auto seen = restore(false);
  EXPECT_EQ(seen[file].outcome, Outcome::kRestored) << seen[file].reason;
  EXPECT_EQ(readFile(file), "x  \r\n");
  EXPECT_EQ(attributesOf(file), platform::attr::kReadOnly | platform::attr::kArchive);
  EXPECT_EQ(test::modeOf(file), mode);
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
  EXPECT_EQ(list(), file + ".bak\r\n");
}

TEST_F(Restore, WithoutAListThrowsFileNotFound) {
  try {
    restoreBackups(state_, false);
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code(), 2);
  }
}

}  // namespace
}  // namespace quorvin
