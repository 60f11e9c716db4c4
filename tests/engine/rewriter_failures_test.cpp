/*
 * Makes file system calls fail during a cleaning and checks that the page's text survives
 * somewhere, that temporary names are gone and that the report tells the truth. The main test
 * first runs each scenario without an injected error to count its calls, then repeats it once per
 * counted call with that call failing. prepare sets up the files and must run before the
 * FaultyFileSystem exists, so that setup is neither counted nor hit; runScenario then cleans and
 * lifts the faults before anything is checked. Further tests look at error messages, in-place
 * cleaning and several jobs on threads.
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
#include "tests/support/io_error_check.h"
#include "tests/support/temp_dir.h"

namespace quorvin::rewriter_tests {
namespace {

// ---- failures: whatever fails, no content is lost ----

struct SweepScenario {
  const char* label;
  bool keepBackups;
  bool readOnly;     // a read-only file, with ProcessProtected on
  bool olderBackup;  // an older backup lies beside the file
  bool noHardLinks;  // the file system refuses hard links
  bool twoNames;     // OTHER.HTM is a second name: cleaned in place, by the command line's rules
};

// Holds inner runs of blanks, trailing blanks and a last line without an ending, so cleaning in
// markup mode is bound to change it.
constexpr const char* kOriginal = "<p>  one   two  </p>   \r\n  three    four  \r\nfive";
constexpr const char* kOlder = "older backup";
// The sweep compares the code that comes out with this one, to tell the injected error from one
// that arose elsewhere.
constexpr int kInjected = platform::err::kIoDevice;

struct SweepResult {
  bool threw = false;
  // Has a meaning only when threw is true.
  int code = 0;
};

// Cleans INDEX.HTM of env as the scenario sets it up, with the faults given.
SweepResult runScenario(RunEnv& env, const SweepScenario& s, FaultyFileSystem& faulty,
                        const std::vector<Fault>& faults) {
  // This fault describes the scenario rather than the failure under test. It is also in force in
  // the counting run, so both runs make the same calls up to the injected error.
  if (s.noHardLinks) faulty.inject({FsOp::kHardLink, 1, platform::err::kNotSupported, "", true});
  for (const Fault& fault : faults) faulty.inject(fault);
  SweepResult result;
  // Only IoError is turned into a result; any other exception goes on and fails the test.
  try {
    env.clean("INDEX.HTM");
  } catch (const IoError& error) {
    result.threw = true;
    result.code = error.code();
  }
  // Later checks read files and the backup list and must not trip over a leftover fault. The
  // counts of calls and injected faults stay available afterwards.
  faulty.clearFaults();
  return result;
}

// Returns void because ASSERT_EQ needs that; a failed assertion leaves only this function, not the
// test that called it.
void prepare(RunEnv& env, const SweepScenario& s) {
  env.settings.MarkupMode = true;
  env.settings.KeepBackups = s.keepBackups;
  env.settings.ProcessProtected = s.readOnly;
  const std::string path = env.dir.write("INDEX.HTM", kOriginal);
  ::chmod(path.c_str(), 0640);
  if (s.readOnly) platform::fs().setAttributes(path, platform::attr::kReadOnly);
  if (s.olderBackup) env.dir.write("INDEX.HTM.bak", kOlder);
#ifndef _WIN32
  if (s.twoNames) {
    // With links not broken, the page is written over in place, so INDEX.HTM and OTHER.HTM go on
    // being one file.
    env.run.breakLinks = false;
    ASSERT_EQ(::link(path.c_str(), (env.dir / "OTHER.HTM").c_str()), 0);
  }
#endif
}

// Inode numbers are unique only within one device, so both are compared. A name that cannot be
// looked up gives false.
bool sameInode(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_ino == sb.st_ino &&
         sa.st_dev == sb.st_dev;
}

// The rule behind all the checks: after any single failure the page holds its old or its cleaned
// text whole, or, if it was being written over in place, a whole and listed backup holds the
// original.
TEST_F(Rewriter, NoContentIsLostWhateverCallFails) {
  const SweepScenario scenarios[] = {
      {"backups off", false, false, false, false, false},
      {"backups on", true, false, false, false, false},
      {"read-only file, backups on", true, true, false, false, false},
      {"read-only file, backups off", false, true, false, false, false},
      {"older backup, backups on", true, false, true, false, false},
      {"no hard links, backups on", true, false, false, true, false},
      {"no hard links, read-only file, older backup", true, true, true, true, false},
#ifndef _WIN32
      {"two names, backups on", true, false, false, false, true},
      {"two names, older backup", true, false, true, false, true},
#endif
  };
  std::vector<FsOp> ops;  // every kind of call
  for (int op = 0; op < test::kFsOpCount; ++op) ops.push_back(static_cast<FsOp>(op));
  int sweeps = 0;
  for (const SweepScenario& s : scenarios) {
    SCOPED_TRACE(s.label);
    std::string cleaned;
    unsigned mode = 0;
    // Calls of each kind in the run without an injected error; they set how many failures the
    // loops below try.
    int counts[test::kFsOpCount] = {};
    {
      RunEnv env;
      prepare(env, s);
      mode = modeOf(env.pathOf("INDEX.HTM"));
      FaultyFileSystem faulty;
      const SweepResult result = runScenario(env, s, faulty, {});
      ASSERT_FALSE(result.threw);
      cleaned = readFile(env.pathOf("INDEX.HTM"));
      // If cleaning changed nothing, old and new content could not be told apart and the sweep
      // would prove nothing.
      ASSERT_NE(cleaned, kOriginal);
      ASSERT_EQ(modeOf(env.pathOf("INDEX.HTM")), mode);
      if (s.keepBackups) {
        ASSERT_EQ(readFile(env.pathOf("INDEX.HTM.bak")), kOriginal);
      }
      for (FsOp op : ops) counts[static_cast<int>(op)] = faulty.calls(op);
    }
    for (FsOp op : ops) {
      // A kind called three times gives three runs, with the first, the second and then the third
      // call failing. A kind that is not called gives none.
      for (int nth = 1; nth <= counts[static_cast<int>(op)]; ++nth) {
        SCOPED_TRACE(testing::Message() << test::fsOpName(op) << " #" << nth);
        ++sweeps;
        RunEnv env;
        prepare(env, s);
        const std::string path = env.pathOf("INDEX.HTM");
        const std::string backup = path + ".bak";
        FaultyFileSystem faulty;
        const SweepResult result =
            runScenario(env, s, faulty, {Fault{op, nth, kInjected, "", false}});
        const std::vector<std::string> listed = env.listedBackups();

        const std::string content = readFile(path);
        // Cleaned in place, a file that fails while it is written over may
        // hold part of each; its backup is then whole and listed (below).
        EXPECT_TRUE(content == kOriginal || content == cleaned || (s.twoNames && result.threw))
            << content;
        // Replacing the file instead of writing into it would leave OTHER.HTM behind with the old
        // text.
        if (s.twoNames) {
          EXPECT_TRUE(sameInode(path, env.dir / "OTHER.HTM"));
        }
        EXPECT_FALSE(exists(env.dir / env.run.scratchName));
        // The aside name goes but where a delete fails, or where attributes
        // that could not be cleared keep it from being deleted.
        if (op != FsOp::kRemove && op != FsOp::kSetAttributes) {
          EXPECT_FALSE(exists(env.dir / asideName(env.run.scratchName)));
        }
        EXPECT_EQ(faulty.openFiles(), 0);
        // A failure to put the attributes back is one the rewriter cannot mend.
        if (op != FsOp::kSetAttributes) {
          EXPECT_EQ(modeOf(path), mode);
        }
        // A backup that exists must be complete: the original text, or the older backup if the run
        // stopped before touching it. Part of a text is never accepted.
        if (exists(backup)) {
          const std::string kept = readFile(backup);
          EXPECT_TRUE(kept == kOriginal || (s.olderBackup && kept == kOlder)) << kept;
        }
        if (!s.keepBackups && !s.olderBackup) {
          EXPECT_FALSE(exists(backup));
        }
        // Once the page differs from the original, in whole or in part, the backup is the only
        // place the old text can be, so it must be whole and listed exactly once. This holds
        // whether or not the run threw.
        if (content != kOriginal && s.keepBackups) {
          EXPECT_EQ(readFile(backup), kOriginal);
          EXPECT_EQ(listed, std::vector<std::string>{asListed(backup)});
        }
        ASSERT_EQ(env.view.reports.size(), 1u);
        const FileReport& report = env.view.reports[0];
        // An error that leaves the run always gives a failed report, even if the page had already
        // been replaced.
        if (result.threw) {
          // Attributes that could not be cleared stop the size probe's open.
          const int expected =
              op == FsOp::kSetAttributes ? platform::err::kAccessDenied : kInjected;
          EXPECT_EQ(result.code, expected);
          EXPECT_EQ(report.status, Status::kFailed);
          EXPECT_EQ(report.reason, IoError::messageFor(expected));
        } else if (content == kOriginal) {
          // A file left as it was is never reported as done.
          EXPECT_TRUE(env.view.noticeShown());
          EXPECT_EQ(report.status, Status::kPassedOver);
          EXPECT_TRUE(env.view.totals.empty());
        } else {
          // The failed call was one the run could do without or get round, so the result must
          // equal that of the counting run.
          EXPECT_EQ(content, cleaned);
          EXPECT_EQ(report.status, Status::kCleaned);
        }
      }
    }
  }
  // Guards against a sweep that passes because almost no calls were counted.
  EXPECT_GT(sweeps, 100);
}

TEST_F(Rewriter, ErrorLeavesUnchangedAfterCleaningUp) {
  settings.ProcessProtected = true;
  const std::string path = dir.write("INDEX.HTM", kDirty);
  platform::fs().setAttributes(path, platform::attr::kReadOnly);
  // Taken after read-only is set, so the comparison below also shows that the attribute was put
  // back or never lost.
  const unsigned mode = modeOf(path);
  FaultyFileSystem faulty;
  // The error strikes as the scratch file is closed, when the text has been written but the page
  // is not yet replaced.
  faulty.failAt(FsOp::kClose, 1, platform::err::kDiskFull, run.scratchName);
  EXPECT_TRUE(
      test::throwsIoError([&] { clean("INDEX.HTM"); }, platform::err::kDiskFull, "I/O error 112"));
  EXPECT_EQ(readFile(path), kDirty);
  EXPECT_EQ(modeOf(path), mode);
  EXPECT_FALSE(exists(dir / run.scratchName));
  EXPECT_EQ(faulty.openFiles(), 0);
  ASSERT_EQ(view.reports.size(), 1u);
  EXPECT_EQ(view.reports[0].status, Status::kFailed);
  EXPECT_EQ(view.reports[0].reason, "I/O error 112");
}

// What fails while the cleaned text is written is told of the page: the
// scratch file is a name the user never gave.
TEST_F(Rewriter, ErrorsNameThePageNeverTheScratchFile) {
  for (FsOp op : {FsOp::kOpen, FsOp::kWrite, FsOp::kClose}) {
    SCOPED_TRACE(test::fsOpName(op));
    RunEnv env;
    // The two trailing blanks give the run something to clean on a page of 200,004 bytes.
    const std::string path = env.dir.write("INDEX.HTM", std::string(200000, 'x') + "  \r\n");
    FaultyFileSystem faulty;
    // The fault is tied to the scratch file's name, yet the error is expected to carry the page's
    // path.
    faulty.failAt(op, 1, platform::err::kDiskFull, env.run.scratchName);
    EXPECT_TRUE(
        test::throwsIoError([&] { env.clean("INDEX.HTM"); }, platform::err::kDiskFull, {}, path));
    // Shows that the error came from the scratch file and that the fault did strike.
    EXPECT_EQ(faulty.injected(), 1);
    EXPECT_FALSE(exists(env.dir / env.run.scratchName));
  }
}

#ifndef _WIN32
// ---- a file with several names, cleaned in place ----

TEST_F(Rewriter, FileCleanedInPlaceWhoseBackupCannotBeMadeIsPassedOver) {
  namespace err = platform::err;
  struct Case {
    FsOp op;
    int nth;  // among the calls on the backup's copy
    // The code matters as well as the call: a rename refused with access denied passes the file
    // over, while a name that is too long ends the run.
    int code;
    const char* reason;  // nullptr: the run ends with the error, told of the backup
  } cases[] = {
      {FsOp::kSetOwner, 1, err::kAccessDenied, "owner could not be kept"},
      {FsOp::kCopyPermissions, 1, err::kAccessDenied, "permissions could not be kept"},
      {FsOp::kExtendedAttributes, 1, err::kAccessDenied, "extended attributes could not be kept"},
      {FsOp::kRename, 1, err::kAccessDenied, "backup could not be made"},
      {FsOp::kRename, 1, err::kFilenameTooLong, nullptr},
      {FsOp::kSync, 1, err::kDiskFull, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << test::fsOpName(c.op) << " fails with " << c.code);
    RunEnv env;
    const SweepScenario inPlace = {"two names", true, false, false, false, true};
    prepare(env, inPlace);
    const std::string path = env.pathOf("INDEX.HTM");
    // In-place cleaning first makes the backup as a copy under this aside name and then renames it
    // to .bak. Tying the fault to this name leaves calls on other files alone.
    const std::string copy = env.dir / asideName(env.run.scratchName);
    FaultyFileSystem faulty;
    const SweepResult result =
        runScenario(env, inPlace, faulty, {Fault{c.op, c.nth, c.code, copy, false}});
    EXPECT_EQ(faulty.injected(), 1);
    ASSERT_EQ(env.view.reports.size(), 1u);
    const FileReport& report = env.view.reports[0];
    if (c.reason) {
      EXPECT_FALSE(result.threw);
      EXPECT_EQ(report.status, Status::kPassedOver);
      EXPECT_EQ(report.reason, c.reason);
    } else {
      EXPECT_TRUE(result.threw);
      EXPECT_EQ(result.code, c.code);
      EXPECT_EQ(report.status, Status::kFailed);
      // The stored error has to name the .bak file, not the aside name on which the call really
      // failed.
      EXPECT_TRUE(test::throwsIoError([&] { std::rethrow_exception(report.error); }, c.code, {},
                                      path + ".bak"));
    }
    // The backup comes before the first write to the page, so whichever step of it fails, the page
    // is still untouched under both names.
    EXPECT_EQ(readFile(path), kOriginal);
    EXPECT_TRUE(sameInode(path, env.dir / "OTHER.HTM"));
    EXPECT_FALSE(exists(path + ".bak"));
    EXPECT_TRUE(env.listedBackups().empty()) << "the list names a backup that was not made";
    EXPECT_FALSE(exists(copy));
    EXPECT_FALSE(exists(env.dir / env.run.scratchName));
  }
}
#endif

// ---- several jobs at once ----

TEST_F(Rewriter, JobsOnSeveralThreadsShareOnlyTheBackupList) {
  settings.KeepBackups = true;
  constexpr int kJobs = 4;
  constexpr int kFiles = 25;
  std::vector<std::string> expected;
  for (int j = 0; j < kJobs; ++j) {
    for (int f = 0; f < kFiles; ++f) {
      // All files are written before the first thread starts, so expected is no longer changed
      // once the jobs run.
      expected.push_back(
          dir.write("J" + std::to_string(j) + "/F" + std::to_string(f) + ".HTM", kDirty) + ".bak");
    }
  }
  std::vector<std::thread> threads;
  for (int j = 0; j < kJobs; ++j) {
    // j is copied because the loop goes on changing it; the rest is taken by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, j] {
      // State and view belong to one job and need no locking; settings and backups are the objects
      // the jobs have in common.
      AppState own;
      test::RecordingView jobView;
      RunContext job{settings, own, jobView, backups};
      job.scratchName = "QUORVIN2." + std::to_string(j) + ".TMP";
      const std::string sub = dir / ("J" + std::to_string(j)) + platform::kSeparator;
      for (int f = 0; f < kFiles; ++f) cl(job, sub, {"F" + std::to_string(f) + ".HTM", 32});
      // Each kDirty is 16 bytes, so a job must count 16 * 25 = 400; another total would mean a
      // skipped file or mixed-up state.
      EXPECT_EQ(own.BytesBefore, 16 * kFiles);
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> listed = listedBackups();
  // The threads add their entries in no fixed order, so both sides are sorted before they are
  // compared.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> expectedListed;
  for (const std::string& backup : expected) expectedListed.push_back(asListed(backup));
  EXPECT_EQ(listed, expectedListed);
  for (const std::string& backup : expected) {
    EXPECT_EQ(readFile(backup), kDirty);
    // Cutting the four characters of ".bak" gives back the page's own path.
    EXPECT_EQ(readFile(backup.substr(0, backup.size() - 4)), kPlainCleaned);
  }
}

}  // namespace
}  // namespace quorvin::rewriter_tests
