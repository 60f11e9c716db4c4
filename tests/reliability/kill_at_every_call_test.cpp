// quorvin-clean killed before each of its system calls in turn, a run and
// --restore alike, over a small tree that holds a page with two names
// (cleaned in place, after its backup copy), a page with one and a
// read-only one. Whatever the call, the original is never lost: --restore
// then gives every page back byte for byte with its names and permissions,
// a second run finishes the job, and --remove-backups deletes no backup
// that is the only copy of a page's text.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/places.h"
#include "tests/reliability/killed_run.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/same_bytes.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {
namespace {

namespace stdfs = std::filesystem;

// Long enough that its copies and writes take several calls each.
std::string longPage(const std::string& word) {
  std::string page;
  for (int line = 0; page.size() < 150000; ++line)
    page += "<p  class=x>  " + word + "   " + std::to_string(line) + "  </p>  \n";
  return page;
}

const std::string kLinked = longPage("linked");
const std::string kSingle = "<p>  one   name  </p>  \n";
const std::string kReadOnly = "<p>  read   only  </p>  \n";

struct Inode {
  dev_t device = 0;
  ino_t number = 0;
  nlink_t links = 0;
};

Inode inodeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_nlink};
}

class KillAtEveryCall : public ::testing::Test {
 protected:
  // The tree as it was before any run, a.htm and b.htm one file, and no
  // backup list: every kill finds what the one before it found.
  void writeSite() {
    std::error_code ec;
    stdfs::remove_all(site_, ec);
    for (const auto& entry : stdfs::directory_iterator(platform::windowsFolder()))
      stdfs::remove_all(entry.path(), ec);
    dir_.write("site/a.htm", kLinked);
    ASSERT_EQ(::link((site_ + "/a.htm").c_str(), (site_ + "/b.htm").c_str()), 0);
    dir_.write("site/c.htm", kSingle);
    dir_.write("site/r.htm", kReadOnly);
    ::chmod((site_ + "/r.htm").c_str(), 0444);
  }

  // True when the tree is as writeSite left it, but for scratch files of
  // killed runs; says what differs otherwise.
  ::testing::AssertionResult asBefore() const {
    const std::map<std::string, std::string> files = filesUnder(site_);
    for (const auto& [rel, content] : files) {
      if (rel.ends_with(".bak")) return ::testing::AssertionFailure() << rel << " left behind";
    }
    for (const auto& [name, old] : std::map<std::string, std::string>{
             {"a.htm", kLinked}, {"b.htm", kLinked}, {"c.htm", kSingle}, {"r.htm", kReadOnly}}) {
      const auto it = files.find(name);
      if (it == files.end()) return ::testing::AssertionFailure() << name << " missing";
      if (::testing::AssertionResult same = sameBytes(it->second, old); !same)
        return ::testing::AssertionFailure() << name << ": " << same.message();
    }
    const Inode a = inodeOf(site_ + "/a.htm"), b = inodeOf(site_ + "/b.htm");
    if (a.device != b.device || a.number != b.number || a.links != 2)
      return ::testing::AssertionFailure() << "a.htm and b.htm are no longer one file";
    if (permissionsOf(site_ + "/r.htm") != 0444)
      return ::testing::AssertionFailure()
             << "r.htm has mode " << std::oct << permissionsOf(site_ + "/r.htm");
    return ::testing::AssertionSuccess();
  }

  // --restore, which must give the tree back and tell of nothing left alone.
  void restoreAll(const std::string& after) {
    const ProcessResult r = runProcess({QUORVIN_CLEAN_EXE, "--restore"});
    EXPECT_EQ(r.exitCode, 0) << after << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("left alone"), std::string::npos) << after << "\n" << r.out;
    EXPECT_TRUE(asBefore()) << after << "\n" << r.out;
  }

  std::string at(long call) const { return "killed before call " + std::to_string(call); }

  TempDir dir_;
  const std::string site_ = dir_ / "site";
  const std::vector<std::string> clean_ = {QUORVIN_CLEAN_EXE, "-j", "1", site_};
  const std::vector<std::string> restore_ = {QUORVIN_CLEAN_EXE, "--restore"};
};

TEST_F(KillAtEveryCall, RestoreGivesEveryPageBackWhereverARunWasKilled) {
  writeSite();
  const SteppedRun whole = runAndKillAtCall(clean_, 0);
  ASSERT_EQ(whole.exitCode, 0);
  restoreAll("a whole run");
  for (long call = 1; call <= whole.calls; ++call) {
    writeSite();
    ASSERT_TRUE(runAndKillAtCall(clean_, call).killed) << at(call);
    restoreAll(at(call));
    if (HasFailure()) return;
  }
}

TEST_F(KillAtEveryCall, TheNextRestoreFinishesAKilledOne) {
  writeSite();
  ASSERT_EQ(runAndKillAtCall(clean_, 0).exitCode, 0);
  const SteppedRun whole = runAndKillAtCall(restore_, 0);
  ASSERT_EQ(whole.exitCode, 0);
  ASSERT_TRUE(asBefore());
  for (long call = 1; call <= whole.calls; ++call) {
    writeSite();
    ASSERT_EQ(runProcess(clean_).exitCode, 0);
    ASSERT_TRUE(runAndKillAtCall(restore_, call).killed) << "restore " << at(call);
    restoreAll("restore " + at(call));
    if (HasFailure()) return;
  }
}

// The run after a killed one cleans every page from its original, and a
// backup of each holds the original: its own, or, for a page the killed
// run had cleaned already, the killed run's.
TEST_F(KillAtEveryCall, ASecondRunFinishesTheJobFromTheOriginals) {
  writeSite();
  const SteppedRun whole = runAndKillAtCall(clean_, 0);
  ASSERT_EQ(whole.exitCode, 0);
  const std::map<std::string, std::string> cleaned = filesUnder(site_);
  restoreAll("a whole run");
  const std::map<std::string, std::string> originals = {
      {"a.htm.bak", kLinked}, {"c.htm.bak", kSingle}, {"r.htm.bak", kReadOnly}};
  for (long call = 1; call <= whole.calls; ++call) {
    writeSite();
    ASSERT_TRUE(runAndKillAtCall(clean_, call).killed) << at(call);
    const ProcessResult again = runProcess({QUORVIN_CLEAN_EXE, "-q", "-j", "1", site_});
    EXPECT_EQ(again.exitCode, 0) << at(call) << "\n" << again.err;
    const std::map<std::string, std::string> after = filesUnder(site_);
    for (const auto& [rel, content] : cleaned) {
      const auto it = after.find(rel);
      ASSERT_NE(it, after.end()) << rel << " missing after the second run (" << at(call) << ")";
      const auto original = originals.find(rel);
      EXPECT_TRUE(sameBytes(it->second, original != originals.end() ? original->second : content))
          << rel << " (" << at(call) << ")";
    }
    for (const auto& [rel, content] : after) {
      EXPECT_TRUE(cleaned.count(rel) || isScratchName(rel))
          << rel << " after the second run (" << at(call) << ")";
    }
    if (HasFailure()) return;
  }
}

// A backup whose page was left between its old and its cleaned text is the
// only copy of the original: --remove-backups leaves it for --restore.
TEST_F(KillAtEveryCall, RemoveBackupsNeverDeletesTheOnlyCopyOfAPage) {
  writeSite();
  const SteppedRun whole = runAndKillAtCall(clean_, 0);
  ASSERT_EQ(whole.exitCode, 0);
  const std::string cleanedLinked = readFile(site_ + "/a.htm");
  restoreAll("a whole run");
  for (long call = 1; call <= whole.calls; ++call) {
    writeSite();
    ASSERT_TRUE(runAndKillAtCall(clean_, call).killed) << at(call);
    const ProcessResult removed = runProcess({QUORVIN_CLEAN_EXE, "--remove-backups"});
    const std::string page = readFile(site_ + "/a.htm");
    const bool finished = page == kLinked || page == cleanedLinked;
    EXPECT_EQ(removed.exitCode, finished ? 0 : 1) << at(call) << "\n" << removed.out << removed.err;
    if (!finished) {
      ASSERT_TRUE(exists(site_ + "/a.htm.bak")) << "the original is lost (" << at(call) << ")";
      EXPECT_TRUE(sameBytes(readFile(site_ + "/a.htm.bak"), kLinked)) << at(call);
      restoreAll("--remove-backups, " + at(call));
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace quorvin::test
