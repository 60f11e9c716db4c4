/*
 * Checks how attributes and permission bits decide whether the rewriter cleans a file, and that
 * cleaning hands them back as they were. Each test writes a dirty page into a temporary folder,
 * sets its mode or attributes, cleans it, then compares content and mode with what was there
 * before. The expected mode must be settled after the attributes are set, since setting read-only
 * also changes the mode. Loops build a new RunEnv per case, so reports, totals and settings never
 * carry over.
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

// ---- the attribute gate ----

enum class Kind { kPlain, kReadOnly, kHidden };

struct GateCase {
  const char* label;
  Kind kind;
  // This is the word handed to the run, which may differ from the attributes the file really has.
  int64_t value;  // the entry's value; -1: as the platform reports it
  bool processProtected;
  // True when the page must be rewritten, false when it must be passed over untouched.
  bool cleaned;
};

// With ProcessProtected off, only zero or the archive bit alone gets through. Any other bit stops
// the file, even beside archive: 33 is 32 + 1 and is refused. With ProcessProtected on, the same
// values are all cleaned.
TEST_F(Rewriter, AttributeGateComparesTheWholeWord) {
  const GateCase cases[] = {
      {"archive only", Kind::kPlain, -1, false, true},
      {"archive only, protected on", Kind::kPlain, -1, true, true},
      {"zero", Kind::kPlain, 0, false, true},
      {"read-only", Kind::kPlain, 1, false, false},
      {"hidden", Kind::kPlain, 2, false, false},
      {"system", Kind::kPlain, 4, false, false},
      {"normal bit", Kind::kPlain, 128, false, false},
      {"read-only archive", Kind::kPlain, 33, false, false},
      {"read-only, protected on", Kind::kPlain, 1, true, true},
      {"hidden, protected on", Kind::kPlain, 2, true, true},
      {"system, protected on", Kind::kPlain, 4, true, true},
      {"normal bit, protected on", Kind::kPlain, 128, true, true},
      {"real read-only file", Kind::kReadOnly, -1, false, false},
      {"real read-only file, protected on", Kind::kReadOnly, -1, true, true},
      {"real hidden file", Kind::kHidden, -1, false, false},
      {"real hidden file, protected on", Kind::kHidden, -1, true, true},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunEnv env;
    env.settings.ProcessProtected = c.processProtected;
    // A leading dot is enough to make the file hidden here: it is reported as 34, archive 32 plus
    // hidden 2.
    const std::string name = c.kind == Kind::kHidden ? ".PAGE.HTM" : "PAGE.HTM";
    const std::string path = env.dir.write(name, kDirty);
    ::chmod(path.c_str(), 0640);
    if (c.kind == Kind::kReadOnly) platform::fs().setAttributes(path, platform::attr::kReadOnly);
    const unsigned mode = modeOf(path);
    const uint32_t reported = attributesOf(path);
    if (c.kind == Kind::kReadOnly) {
      EXPECT_EQ(reported, 33u);
    }
    if (c.kind == Kind::kHidden) {
      EXPECT_EQ(reported, 34u);
    }

    // A plain file given the value 1 is passed over although nothing on disk is read-only, so the
    // gate goes by the entry's word.
    env.clean(name, c.value < 0 ? reported : static_cast<uint32_t>(c.value));

    EXPECT_EQ(modeOf(path), mode);
    EXPECT_FALSE(exists(env.dir / env.run.scratchName));
    ASSERT_EQ(env.view.reports.size(), 1u);
    if (c.cleaned) {
      EXPECT_EQ(readFile(path), kPlainCleaned);
      EXPECT_FALSE(env.view.noticeShown());
      // The 16 bytes of kDirty shrink to 11 once five trailing blanks are gone; 11/16 is 68.75%,
      // shown cut down to 68.
      EXPECT_EQ(env.view.totals, std::vector<std::string>{"11/16 (68%)"});
      EXPECT_EQ(env.view.reports[0].status, Status::kCleaned);
    } else {
      EXPECT_EQ(readFile(path), kDirty);
      EXPECT_TRUE(env.view.noticeShown());
      EXPECT_TRUE(env.view.totals.empty());
      EXPECT_TRUE(env.view.progress.empty());
      // A refused file must not count towards the totals, so its 16 bytes are not added.
      EXPECT_EQ(env.state.BytesBefore, 0);
      EXPECT_EQ(env.view.reports[0].status, Status::kPassedOver);
      EXPECT_EQ(env.view.reports[0].reason, "protected attributes");
    }
  }
}

TEST_F(Rewriter, ReadOnlyFileIsRestoredExactlyAndItsBackupIsWritable) {
  settings.ProcessProtected = true;
  settings.KeepBackups = true;
  const std::string path = dir.write("INDEX.HTM", kDirty);
#ifndef _WIN32
  ::chmod(path.c_str(), 0654);
#endif
  platform::fs().setAttributes(path, platform::attr::kReadOnly);
#ifndef _WIN32
  // Read-only takes away the write bits: 0654 becomes 0454.
  ASSERT_EQ(modeOf(path), 0454u);
#endif

  clean("INDEX.HTM");

  EXPECT_EQ(readFile(path), kPlainCleaned);
#ifndef _WIN32
  EXPECT_EQ(modeOf(path), 0454u);
#endif
  EXPECT_EQ(attributesOf(path), 33u);
  const std::string backup = path + ".bak";
  EXPECT_EQ(readFile(backup), kDirty);
  // The backup keeps the archive bit only (32, not 33), so it can later be overwritten or deleted
  // without first clearing read-only.
  EXPECT_EQ(attributesOf(backup), 32u);
  EXPECT_EQ(listedBackups(), std::vector<std::string>{asListed(backup)});
}

#ifndef _WIN32  // Windows files have no permission bits
// Replacing a file needs only the folder's write permission: the read-only
// file is never made writable on the way, so a run that dies at any moment
// leaves it as it was.
TEST_F(Rewriter, ProtectedFileIsNeverLoosenedOnTheWay) {
  for (bool keepBackups : {false, true}) {
    SCOPED_TRACE(keepBackups ? "backups" : "no backups");
    RunEnv env;
    env.settings.ProcessProtected = true;
    env.settings.KeepBackups = keepBackups;
    const std::string path = env.dir.write("RO.HTM", kDirty);
    ::chmod(path.c_str(), 0444);
    FaultyFileSystem faulty;
    int looks = 0;
    // The observer looks at the page's mode at every file system call it is told of, so even a
    // brief change between two calls shows up.
    faulty.observe([&](FsOp, const std::string&, const std::string&) {
      ++looks;
      EXPECT_EQ(modeOf(path), 0444u);
    });
    env.clean("RO.HTM");
    // The observer refers to looks, which is destroyed before faulty, so it is taken off here.
    faulty.observe({});
    // Without a minimum number of looks the mode check could pass by never having run.
    EXPECT_GT(looks, 5);
    EXPECT_EQ(faulty.calls(FsOp::kSetAttributes, "RO.HTM"), keepBackups ? 1 : 0);
    EXPECT_EQ(readFile(path), kPlainCleaned);
    EXPECT_EQ(modeOf(path), 0444u);
    ASSERT_EQ(env.view.reports.size(), 1u);
    EXPECT_EQ(env.view.reports[0].status, Status::kCleaned);
  }
}

// The cleaned text arrives in a new file, so unusual bits such as the execute bits of 0751 survive
// only if they are copied to it.
TEST_F(Rewriter, CleanedFileKeepsItsPermissionBits) {
  const std::string path = dir.write("RUN.TXT", kDirty);
  ::chmod(path.c_str(), 0751);
  clean("RUN.TXT");
  EXPECT_EQ(readFile(path), kPlainCleaned);
  EXPECT_EQ(modeOf(path), 0751u);
}
#endif

}  // namespace
}  // namespace quorvin::rewriter_tests
