/*
 * Checks what the rewriter does with the .bak file beside a page, and when it must give the page
 * up rather than replace it. A successful run with KeepBackups on leaves the old content in the
 * backup and adds its name to the backup list; a run that cannot finish leaves the page as it was.
 * Faults are injected through a FaultyFileSystem that lives only as long as the case using it. The
 * last test needs a second process, because it checks a lock held by somebody else.
 */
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

// ---- backups ----

struct OlderBackupCase {
  // When false, an older backup is still removed and nothing takes its place.
  bool keepBackups;
  // A read-only older backup must not stop the run, whether it is deleted or replaced.
  bool olderReadOnly;
};

// The older backup would no longer match the page after cleaning, so it goes in all four cases.
// With backups kept, its name then holds kDirty and is listed once; otherwise neither file nor
// list entry remains.
TEST_F(Rewriter, OlderBackupIsDeletedWhetherOrNotBackupsAreKept) {
  const OlderBackupCase cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const OlderBackupCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "keep " << c.keepBackups << " read-only " << c.olderReadOnly);
    // A new environment per case keeps the list from holding entries of the case before.
    RunEnv env;
    env.settings.KeepBackups = c.keepBackups;
    const std::string path = env.dir.write("INDEX.HTM", kDirty);
    const std::string backup = env.dir.write("INDEX.HTM.bak", "older");
    if (c.olderReadOnly) platform::fs().setAttributes(backup, platform::attr::kReadOnly);

    env.clean("INDEX.HTM");

    EXPECT_EQ(readFile(path), kPlainCleaned);
    EXPECT_FALSE(env.view.noticeShown());
    if (c.keepBackups) {
      EXPECT_EQ(readFile(backup), kDirty);
      EXPECT_EQ(env.listedBackups(), std::vector<std::string>{asListed(backup)});
    } else {
      EXPECT_FALSE(exists(backup));
      EXPECT_TRUE(env.listedBackups().empty());
    }
  }
}

// There is one backup name per page, so the second run's backup replaces the first and the very
// first input is gone. The list is not thinned out: the same name stands in it once per run.
TEST_F(Rewriter, TwoRunsListTheBackupTwiceAndKeepTheFirstRunsOutput) {
  settings.KeepBackups = true;
  settings.MarkupMode = true;
  const std::string path = dir.write("INDEX.HTM", "<p>  a   b  </p>\r\n");
  clean("INDEX.HTM");
  const std::string firstOutput = readFile(path);
  EXPECT_EQ(firstOutput, "<p> a b </p>\r\n");
  // Plain mode trims the end of each line and ends the last one, so "tail   " becomes "tail\r\n"
  // while the first run's output passes through unchanged.
  settings.MarkupMode = false;
  dir.write("INDEX.HTM", firstOutput + "tail   ");
  const std::string secondInput = readFile(path);
  clean("INDEX.HTM");
  EXPECT_EQ(readFile(path), firstOutput + "tail\r\n");
  EXPECT_EQ(readFile(path + ".bak"), secondInput);
  EXPECT_EQ(listedBackups(),
            (std::vector<std::string>{asListed(path + ".bak"), asListed(path + ".bak")}));
}

TEST_F(Rewriter, BackupThatCannotBeMadeLeavesTheFileAlone) {
  // An older backup that cannot be removed keeps the name the backup needs.
  settings.KeepBackups = true;
  const std::string path = dir.write("INDEX.HTM", kDirty);
  const std::string backup = dir.write("INDEX.HTM.bak", "older");
  FaultyFileSystem faulty;
  // The final true keeps the fault in force after the first call, so trying the delete again does
  // not help.
  faulty.inject({FsOp::kRemove, 1, platform::err::kAccessDenied, "INDEX.HTM.bak", true});

  clean("INDEX.HTM");

  EXPECT_EQ(readFile(path), kDirty);
  EXPECT_EQ(readFile(backup), "older");
  EXPECT_FALSE(exists(dir / run.scratchName));
  EXPECT_TRUE(view.noticeShown());
  EXPECT_TRUE(view.totals.empty());
  ASSERT_EQ(view.reports.size(), 1u);
  EXPECT_EQ(view.reports[0].status, Status::kPassedOver);
  EXPECT_EQ(view.reports[0].reason, "backup could not be made");
  // The fault is lifted before the list is read, and the list is read before open handles are
  // counted, so that a handle left open by either step would show.
  faulty.clearFaults();
  listedBackups();
  EXPECT_EQ(faulty.openFiles(), 0);
}

// The cleaned file must be the old one's own: when the owner (or group)
// or the permission bits cannot be given to it, the file is passed over.
TEST_F(Rewriter, FileWhoseOwnerOrPermissionsCannotBeKeptIsPassedOver) {
  struct Case {
    FsOp op;
    const char* reason;
  };
  for (const Case& c : {Case{FsOp::kSetOwner, "owner could not be kept"},
                        Case{FsOp::kCopyPermissions, "permissions could not be kept"}}) {
    SCOPED_TRACE(c.reason);
    RunEnv env;
    // Backups are on to show that the failure comes early enough to leave neither a backup nor a
    // list entry.
    env.settings.KeepBackups = true;
    const std::string path = env.dir.write("INDEX.HTM", kDirty);
    FaultyFileSystem faulty;
    faulty.failAt(c.op, 1, platform::err::kAccessDenied);
    env.clean("INDEX.HTM");
    EXPECT_EQ(readFile(path), kDirty);
    EXPECT_FALSE(exists(path + ".bak"));
    EXPECT_FALSE(exists(env.dir / env.run.scratchName));
    EXPECT_TRUE(env.listedBackups().empty());
    ASSERT_EQ(env.view.reports.size(), 1u);
    EXPECT_EQ(env.view.reports[0].status, Status::kPassedOver);
    EXPECT_EQ(env.view.reports[0].reason, c.reason);
    EXPECT_TRUE(env.view.totals.empty());
  }
}

#ifndef _WIN32
// Another run that cleans the same file at the same moment holds its claim
// on it: this run passes the file over and leaves it to that one.
TEST_F(Rewriter, FileAnotherRunIsCleaningIsPassedOver) {
  const std::string path = dir.write("INDEX.HTM", kDirty);
  // Two pipes keep the processes in step: ready tells the parent that the lock is held, done tells
  // the child to let go.
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t other = fork();
  if (other == 0) {
    // The child opens the file itself, because flock locks belong to the open file description and
    // only separate ones conflict.
    const int fd = ::open(path.c_str(), O_RDONLY);
    const char ok = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char wait;
    (void)!::read(done[0], &wait, 1);
    // _exit skips destructors and exit handlers, so the child does not tear down the fixture it
    // shares a copy of with the parent.
    _exit(0);
  }
  char ok = 0;
  // This blocks until the child has tried the lock; cleaning sooner could win the race and prove
  // nothing.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  clean("INDEX.HTM");
  EXPECT_EQ(readFile(path), kDirty);
  ASSERT_EQ(view.reports.size(), 1u);
  EXPECT_EQ(view.reports[0].status, Status::kPassedOver);
  EXPECT_EQ(view.reports[0].reason, kCleanedByAnotherRun);
  EXPECT_FALSE(exists(dir / run.scratchName));

  (void)!::write(done[1], "x", 1);
  ::waitpid(other, nullptr, 0);
  // The child has been waited for by now, and its exit closed the descriptor that held the lock,
  // so the next clean finds the file free.
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  // Once the other run is done with it, the file is this run's to clean.
  clean("INDEX.HTM");
  EXPECT_EQ(readFile(path), kPlainCleaned);
}
#endif

}  // namespace
}  // namespace quorvin::rewriter_tests
