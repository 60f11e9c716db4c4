#include "engine/deferred_remover.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/io_error.h"
#include "engine/rewriter.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::exists;
using test::Fault;
using test::FaultyFileSystem;
using test::FsOp;
using test::readFile;
using test::RunEnv;
using Status = FileReport::Status;

// 16 bytes: 9 in the first line and 7 in the second, with each CRLF counted.
constexpr const char* kDirty = "a  b   \r\n  c  \r\n";
// 11 bytes, the result when MarkupMode is off: trailing spaces go, while leading and inner ones
// stay.
constexpr const char* kPlainCleaned = "a  b\r\n  c\r\n";

// The names in a folder.
std::set<std::string> namesIn(const std::string& folder) {
  // A set makes comparisons independent of the order in which the folder is listed.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(DeferredRemover, DeletesOneAtATimeAndTellsTheLastResult) {
  test::TempDir dir;
  const std::string a = dir.write("A", "a");
  const std::string b = dir.write("B", "b");
  const std::string c = dir.write("C", "c");
  {
    DeferredRemover remover;
    EXPECT_EQ(remover.wait(), 0);  // nothing handed over yet
    remover.remove(a);
    remover.remove(b);
    EXPECT_EQ(remover.wait(), 0);
    EXPECT_FALSE(exists(a));
    EXPECT_FALSE(exists(b));
    // The earlier deletes succeeded, so the error can only come from this one.
    remover.remove(dir / "missing");
    EXPECT_EQ(remover.wait(), platform::err::kFileNotFound);
    remover.remove(c);  // left in hand: the destructor finishes it
  }
  EXPECT_FALSE(exists(c));
}

TEST(DeferredRemover, AsideNameIsTheJobsScratchNameMarkedOld) {
  EXPECT_EQ(asideName("QUORVIN2.TMP"), "QUORVIN2.OLD.TMP");
  EXPECT_EQ(asideName("QUORVIN2.3.TMP"), "QUORVIN2.3.OLD.TMP");
  const std::string job = jobScratchName(3);
  EXPECT_EQ(asideName(job), job.substr(0, job.size() - 4) + ".OLD.TMP");
}

// The calls that gave a file the aside name: a rename, a link or a move.
int asideTaken(const FaultyFileSystem& faulty, const std::string& aside) {
  return faulty.calls(FsOp::kRename, aside) + faulty.calls(FsOp::kHardLink, aside) +
         faulty.calls(FsOp::kMoveAside, aside);
}

// A run whose cl leaves the delete of the old content to a remover.
class AsideRun : public ::testing::Test, public RunEnv {
 protected:
  // The remover is a member and RunEnv a base, so the remover is destroyed first and finishes its
  // last delete while the test folder still exists.
  AsideRun() { run.remover = &remover; }
  DeferredRemover remover;
  const std::string aside = asideName(run.scratchName);
};

TEST_F(AsideRun, OldContentIsDeletedAfterTheReplaceAndNothingElseStays) {
  settings.MarkupMode = false;
  const std::string a = dir.write("A.HTM", kDirty);
  const std::string b = dir.write("B.HTM", kDirty);
  const std::string shared = dir / "SHARED";
  ASSERT_EQ(::link(a.c_str(), shared.c_str()), 0);  // the user's own second name
  FaultyFileSystem faulty;

  clean("A.HTM");
  clean("B.HTM");
  EXPECT_EQ(remover.wait(), 0);

  EXPECT_EQ(readFile(a), kPlainCleaned);
  EXPECT_EQ(readFile(b), kPlainCleaned);
  EXPECT_EQ(readFile(shared), kDirty);
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"A.HTM", "B.HTM", "SHARED"}));
  EXPECT_EQ(asideTaken(faulty, aside), 2);
  EXPECT_EQ(faulty.calls(FsOp::kRemove, aside), 2);
  ASSERT_EQ(view.reports.size(), 2u);
  EXPECT_EQ(view.reports[1].status, Status::kCleaned);
  EXPECT_EQ(view.totals.back(), "22/32 (68%)");
}

TEST_F(AsideRun, BackupsOnMakeNoAside) {
  settings.KeepBackups = true;
  const std::string a = dir.write("A.HTM", kDirty);
  FaultyFileSystem faulty;
  clean("A.HTM");
  EXPECT_EQ(remover.wait(), 0);
  // The old content lives on as the .bak, so there is nothing to set aside.
  EXPECT_EQ(faulty.calls(FsOp::kHardLink, aside), 0);
  EXPECT_EQ(readFile(a + ".bak"), kDirty);
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"A.HTM", "A.HTM.bak"}));
}

TEST_F(AsideRun, OlderBackupIsMovedAsideThenDeleted) {
  settings.KeepBackups = true;
  settings.MarkupMode = false;
  const std::string a = dir.write("A.HTM", kDirty);
  dir.write("A.HTM.bak", "older backup");
  // Neither the read-only mark on the older backup nor a leftover already under the aside name may
  // stop the run.
  platform::fs().setAttributes(a + ".bak", platform::attr::kReadOnly);
  dir.write(aside, "left by a delete of this run's that failed");
  FaultyFileSystem faulty;
  clean("A.HTM");
  EXPECT_EQ(remover.wait(), 0);
  EXPECT_GE(faulty.calls(FsOp::kRename, aside), 1);
  EXPECT_EQ(readFile(a), kPlainCleaned);
  EXPECT_EQ(readFile(a + ".bak"), kDirty);
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"A.HTM", "A.HTM.bak"}));
  EXPECT_EQ(listedBackups(), std::vector<std::string>{test::asListed(a + ".bak")});
}

TEST_F(AsideRun, LeftoverUnderTheAsideNameIsRemovedButTheFileInHandNeverIs) {
  settings.MarkupMode = false;
  dir.write(aside, "left by a delete of this run's that failed");
  const std::string a = dir.write("A.HTM", kDirty);
  clean("A.HTM");
  EXPECT_EQ(remover.wait(), 0);
  EXPECT_EQ(readFile(a), kPlainCleaned);
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"A.HTM"});

  // A file of that very name, in any case, is cleaned like any other.
  std::string lower = aside;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& name : {aside, lower}) {
    SCOPED_TRACE(name);
    const std::string path = dir.write(name, kDirty);
    FaultyFileSystem faulty;
    clean(name);
    EXPECT_EQ(remover.wait(), 0);
    EXPECT_EQ(readFile(path), kPlainCleaned);
    // While the file in hand bears the aside name, removing a leftover of that name would destroy
    // the user's content.
    EXPECT_EQ(faulty.calls(FsOp::kRemove, name), 0);
    // Leaves the folder empty for the next spelling.
    std::filesystem::remove(path);
  }
}

// Whatever call fails, the file holds its old or its cleaned content, and
// what was set aside stays under no name but the aside name, and there only
// when the delete of that name is what failed.
TEST(AsideFaults, NoContentIsLostWhateverCallFails) {
  constexpr const char* kOlder = "older backup";
  const FsOp ops[] = {FsOp::kOpen,     FsOp::kRead,          FsOp::kWrite,           FsOp::kSize,
                      FsOp::kClose,    FsOp::kRemove,        FsOp::kRename,          FsOp::kReplace,
                      FsOp::kHardLink, FsOp::kSetAttributes, FsOp::kCopyPermissions, FsOp::kStat,
                      FsOp::kExchange, FsOp::kMoveAside};
  int sweeps = 0;
  for (bool keepBackups : {false, true}) {
    SCOPED_TRACE(keepBackups ? "backups on, an older backup" : "backups off");
    auto prepare = [&](RunEnv& env) {
      env.settings.KeepBackups = keepBackups;
      env.dir.write("INDEX.HTM", kDirty);
      if (keepBackups) env.dir.write("INDEX.HTM.bak", kOlder);
    };
    int counts[test::kFsOpCount] = {};
    std::string cleaned;
    {
      RunEnv env;
      prepare(env);
      DeferredRemover remover;
      env.run.remover = &remover;
      FaultyFileSystem faulty;
      env.clean("INDEX.HTM");
      remover.wait();
      cleaned = readFile(env.pathOf("INDEX.HTM"));
      for (FsOp op : ops) counts[static_cast<int>(op)] = faulty.calls(op);
      EXPECT_GT(asideTaken(faulty, asideName(env.run.scratchName)), 0);
    }
    for (FsOp op : ops) {
      for (int nth = 1; nth <= counts[static_cast<int>(op)]; ++nth) {
        SCOPED_TRACE(testing::Message() << test::fsOpName(op) << " #" << nth);
        ++sweeps;
        RunEnv env;
        prepare(env);
        const std::string path = env.pathOf("INDEX.HTM");
        {
          DeferredRemover remover;
          env.run.remover = &remover;
          FaultyFileSystem faulty;
          faulty.inject(Fault{op, nth, platform::err::kIoDevice, "", false});
          try {
            env.clean("INDEX.HTM");
          } catch (const IoError&) {
          }
          remover.wait();
          env.backups.CloseBackupList();
          EXPECT_EQ(faulty.openFiles(), 0);
        }
        const std::string content = readFile(path);
        EXPECT_TRUE(content == kDirty || content == cleaned) << content;
        for (const std::string& name : namesIn(env.dir.path())) {
          if (name == "INDEX.HTM") continue;
          const std::string kept = readFile(env.dir / name);
          EXPECT_TRUE(kept == kDirty || (keepBackups && kept == kOlder)) << name << ": " << kept;
          if (name == "INDEX.HTM.bak") {
            EXPECT_TRUE(keepBackups);
          } else {
            EXPECT_TRUE(op == FsOp::kRemove && name == asideName(env.run.scratchName))
                << "left: " << name;
          }
        }
        if (content == cleaned && keepBackups) {
          EXPECT_EQ(readFile(path + ".bak"), kDirty);
        }
        if (content == kDirty) {
          EXPECT_NE(env.view.reports.at(0).status, Status::kCleaned);
        }
      }
    }
  }
  EXPECT_GT(sweeps, 20);
}

}  // namespace
}  // namespace quorvin
