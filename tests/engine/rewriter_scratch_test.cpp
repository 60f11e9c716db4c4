#include "engine/rewriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/file.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/deferred_remover.h"
#include "engine/io_error.h"
#include "tests/engine/rewriter_fixture.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/temp_dir.h"

namespace quorvin::rewriter_tests {
namespace {

// ---- the scratch file ----

TEST_F(Rewriter, ScratchFileLiesBesideTheFileAndTheBareNameGoesInTheCurrentFolder) {
  struct Case {
    const char* label;
    bool protectedFile;
  };
  for (const Case& c : {Case{"cleaned", false}, Case{"passed over", true}}) {
    SCOPED_TRACE(c.label);
    RunEnv env;
    const std::string sub = env.dir.mkdir("SUB") + platform::kSeparator;
    const std::string path = env.dir.write("SUB/A.HTM", kDirty);
    env.dir.write(env.run.scratchName, "run folder's");
    FaultyFileSystem faulty;

    cl(env.run, sub, {"A.HTM", c.protectedFile ? 1u : 32u});

    EXPECT_FALSE(exists(env.dir / env.run.scratchName));
    EXPECT_FALSE(exists(sub + env.run.scratchName));
    EXPECT_EQ(faulty.calls(FsOp::kOpen, sub + env.run.scratchName), c.protectedFile ? 0 : 1);
    EXPECT_EQ(readFile(path), c.protectedFile ? kDirty : kPlainCleaned);
  }
}

TEST_F(Rewriter, OwnScratchNamePerJobAndDeletesOnlyThatBareName) {
  run.scratchName = "QUORVIN2.7.TMP";
  dir.write("QUORVIN2.7.TMP", "stale");
  dir.write(jobScratchName(0), "another job's");
  const std::string path = dir.write("A.HTM", kDirty);
  FaultyFileSystem faulty;
  clean("A.HTM");
  EXPECT_EQ(readFile(path), kPlainCleaned);
  EXPECT_EQ(faulty.calls(FsOp::kOpen, "QUORVIN2.7.TMP"), 2);  // the stale file goes first
  EXPECT_FALSE(exists(dir / "QUORVIN2.7.TMP"));
  EXPECT_EQ(readFile(dir / jobScratchName(0)), "another job's");
}

#ifndef _WIN32
TEST_F(Rewriter, LinkPlantedUnderTheScratchNameIsNeverWrittenThrough) {
  for (bool deleteFails : {false, true}) {
    SCOPED_TRACE(deleteFails ? "its delete fails" : "deleted");
    RunEnv env;
    test::TempDir elsewhere;
    const std::string victim = elsewhere.write("VICTIM", "precious");
    const std::string path = env.dir.write("A.HTM", kDirty);
    ASSERT_EQ(::symlink(victim.c_str(), (env.dir / env.run.scratchName).c_str()), 0);
    FaultyFileSystem faulty;
    if (deleteFails)
      faulty.failAt(FsOp::kRemove, 1, platform::err::kAccessDenied, env.run.scratchName);
    try {
      env.clean("A.HTM");
    } catch (const IoError&) {
      EXPECT_TRUE(deleteFails);
    }
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_TRUE(readFile(path) == kDirty || readFile(path) == kPlainCleaned);
    EXPECT_EQ(faulty.openFiles(), 0);
  }
}
#endif

// ---- dry run ----

TEST_F(Rewriter, DryRunChangesNothingButCountsAsIfCleaned) {
  settings.KeepBackups = true;
  settings.ProcessProtected = true;
  const std::string path = dir.write("A.HTM", kDirty);
  const std::string same = dir.write("B.HTM", "ok\r\n");
  platform::fs().setAttributes(path, platform::attr::kReadOnly);
  const unsigned mode = modeOf(path);
  dir.write(run.scratchName, "planted");
  run.dryRun = true;
  FaultyFileSystem faulty;

  clean("A.HTM");
  clean("B.HTM");

  // Opening and reading are left out of this list, because a dry run still has to read the page to
  // count its bytes.
  for (FsOp op : {FsOp::kWrite, FsOp::kSetAttributes, FsOp::kRemove, FsOp::kRename, FsOp::kReplace,
                  FsOp::kHardLink, FsOp::kCopyPermissions}) {
    EXPECT_EQ(faulty.calls(op), 0) << test::fsOpName(op);
  }
  EXPECT_EQ(readFile(path), kDirty);
  EXPECT_EQ(modeOf(path), mode);
  EXPECT_EQ(readFile(dir / run.scratchName), "planted");
  EXPECT_FALSE(exists(path + ".bak"));
  EXPECT_TRUE(listedBackups().empty());
  // kDirty is 16 bytes and cleans to 11, which gives 68%. The second file adds 4 unchanged bytes
  // to both sides: 15 of 20.
  EXPECT_EQ(view.totals, (std::vector<std::string>{"11/16 (68%)", "15/20 (75%)"}));
  ASSERT_EQ(view.reports.size(), 2u);
  EXPECT_EQ(view.reports[0].status, Status::kCleaned);
  EXPECT_EQ(view.reports[0].bytesAfter, 11);
  EXPECT_EQ(view.reports[1].status, Status::kUnchanged);
  EXPECT_EQ(faulty.openFiles(), 0);
}

}  // namespace
}  // namespace quorvin::rewriter_tests
