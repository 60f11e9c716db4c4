/*
 * Tests the cleaning of single files from end to end: which files are let through, what is written
 * back, what the view is told, and what is left on disk when a step fails. A page is read, its
 * cleaned text goes to a scratch file beside it, and that file then replaces the page, with the
 * old content kept as a backup if asked. Most tests build a RunEnv per case and put a
 * FaultyFileSystem over the real one to count calls, make one fail or act in the middle of a
 * clean. That object comes after the set-up, so that its counts and faults cover the clean alone.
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
#include "tests/engine/run_fixture.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::asListed;
using test::attributesOf;
using test::exists;
using test::Fault;
using test::FaultyFileSystem;
using test::FsOp;
using test::modeOf;
using test::readFile;
using test::RunEnv;
using test::RunFixture;
using Status = FileReport::Status;

// 16 bytes: 7 + 2 for the first line and 5 + 2 for the second. Without markup mode only the spaces
// at the line ends go, which leaves 6 + 5 = 11 bytes; the inner and leading spaces stay. The
// totals 11/16 and 16 bytes per file further down rest on these lengths.
constexpr const char* kDirty = "a  b   \r\n  c  \r\n";
constexpr const char* kPlainCleaned = "a  b\r\n  c\r\n";

class Rewriter : public RunFixture {};

// ---- the attribute gate ----

enum class Kind { kPlain, kReadOnly, kHidden };

struct GateCase {
  const char* label;
  Kind kind;
  int64_t value;  // the entry's value; -1: as the platform reports it
  bool processProtected;
  bool cleaned;
};

TEST_F(Rewriter, AttributeGateComparesTheWholeWord) {
  // With ProcessProtected off, only the words 0 and 32 get through. The test is on the whole word
  // and not on single bits: 128 is stopped although it is neither read-only, hidden nor system,
  // and 33 is stopped although it includes 32. With ProcessProtected on, each of the words tried
  // here passes.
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
    // A leading dot is what makes the file hidden here, and the platform then reports 34, which is
    // 32 + 2.
    const std::string name = c.kind == Kind::kHidden ? ".PAGE.HTM" : "PAGE.HTM";
    const std::string path = env.dir.write(name, kDirty);
    ::chmod(path.c_str(), 0640);
    if (c.kind == Kind::kReadOnly) platform::fs().setAttributes(path, platform::attr::kReadOnly);
    // Taken after the read-only attribute is set, so the check after the clean compares with the
    // mode the file really had when the clean began.
    const unsigned mode = modeOf(path);
    const uint32_t reported = attributesOf(path);
    if (c.kind == Kind::kReadOnly) {
      EXPECT_EQ(reported, 33u);
    }
    if (c.kind == Kind::kHidden) {
      EXPECT_EQ(reported, 34u);
    }

    // A value of -1 hands over the word the platform reports. Any other value is handed over as it
    // is, even if the file on disk does not match it: a plain writable file given as 1 is passed
    // over.
    env.clean(name, c.value < 0 ? reported : static_cast<uint32_t>(c.value));

    EXPECT_EQ(modeOf(path), mode);
    EXPECT_FALSE(exists(env.dir / env.run.scratchName));
    ASSERT_EQ(env.view.reports.size(), 1u);
    if (c.cleaned) {
      EXPECT_EQ(readFile(path), kPlainCleaned);
      EXPECT_FALSE(env.view.noticeShown());
      EXPECT_EQ(env.view.totals, std::vector<std::string>{"11/16 (68%)"});
      EXPECT_EQ(env.view.reports[0].status, Status::kCleaned);
    } else {
      // A file stopped at the gate still gets a report and a notice, but it adds nothing to
      // progress, totals or the byte count of the run.
      EXPECT_EQ(readFile(path), kDirty);
      EXPECT_TRUE(env.view.noticeShown());
      EXPECT_TRUE(env.view.totals.empty());
      EXPECT_TRUE(env.view.progress.empty());
      EXPECT_EQ(env.state.BytesBefore, 0);
      EXPECT_EQ(env.view.reports[0].status, Status::kPassedOver);
      EXPECT_EQ(env.view.reports[0].reason, "protected attributes");
    }
  }
}

// The page is replaced by a new file, so its mode and attributes have to be carried over to that
// one, while the backup must come out writable. The mode 0654 loses its write bits and becomes
// 0454, an uneven pattern that a default mode would not match by chance.
TEST_F(Rewriter, ReadOnlyFileIsRestoredExactlyAndItsBackupIsWritable) {
  settings.ProcessProtected = true;
  settings.KeepBackups = true;
  const std::string path = dir.write("INDEX.HTM", kDirty);
#ifndef _WIN32
  ::chmod(path.c_str(), 0654);
#endif
  platform::fs().setAttributes(path, platform::attr::kReadOnly);
#ifndef _WIN32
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
  // 32 and not 33: the read-only bit of the page does not stay on its backup, while the page
  // itself keeps it.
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
    // The observer is called on file system calls during the clean and looks at the page's mode
    // each time, so a mode that was loosened for a moment and then put back would still be caught.
    faulty.observe([&](FsOp, const std::string&, const std::string&) {
      ++looks;
      EXPECT_EQ(modeOf(path), 0444u);
    });
    env.clean("RO.HTM");
    faulty.observe({});
    // Guards against an empty pass: if the observer were hardly called, the checks inside it would
    // prove nothing.
    EXPECT_GT(looks, 5);
    // Without backups no attribute may be set at all under this name. With backups one call is
    // expected, in line with the test above, where the backup of a read-only page ends up
    // writable.
    EXPECT_EQ(faulty.calls(FsOp::kSetAttributes, "RO.HTM"), keepBackups ? 1 : 0);
    EXPECT_EQ(readFile(path), kPlainCleaned);
    EXPECT_EQ(modeOf(path), 0444u);
    ASSERT_EQ(env.view.reports.size(), 1u);
    EXPECT_EQ(env.view.reports[0].status, Status::kCleaned);
  }
}

TEST_F(Rewriter, CleanedFileKeepsItsPermissionBits) {
  // 0751 has execute bits, which a newly created text file would not have. They can only be there
  // afterwards if they were carried over from the old file.
  const std::string path = dir.write("RUN.TXT", kDirty);
  ::chmod(path.c_str(), 0751);
  clean("RUN.TXT");
  EXPECT_EQ(readFile(path), kPlainCleaned);
  EXPECT_EQ(modeOf(path), 0751u);
}
#endif

// ---- progress, totals, and what each file reports ----

TEST_F(Rewriter, ProgressCountsLineBytesInExtendedPrecision) {
  // 53 bytes of 100 read: the extended-precision quotient gives 52.
  const std::string content = std::string(53, 'x') + "\r\n" + std::string(43, 'y') + "\r\n";
  // The two bytes of a line end are left out of the progress count, so the steps are 53, then 53 +
  // 43 = 96, and a last step of 100 when the file is done. Changing the lengths of the lines
  // changes all the expected steps.
  ASSERT_EQ(content.size(), 100u);
  dir.write("P.HTM", content);
  clean("P.HTM");
  EXPECT_EQ(view.progress, (std::vector<int>{52, 96, 100}));
}

struct TotalsCase {
  const char* label;
  std::vector<std::string> files;  // cleaned in this order in one run
  std::vector<std::string> totals;
};

TEST_F(Rewriter, TotalsLabelAddsUpTheRun) {
  const std::string big = std::string(1498, 'a') + std::string(500, ' ') + "\r\n";
  // Each label is the sum over the run so far, output before input. For the two files that is 5 +
  // 1500 = 1505 out of 3 + 2000 = 2003, and 75.1 is cut to 75. The label goes out after each file,
  // so there is one entry per file, and 0/0 is shown as 100%.
  const TotalsCase cases[] = {
      {"empty first", {""}, {"0/0 (100%)"}},
      {"grew", {"", "abc"}, {"0/0 (100%)", "5/3 (166%)"}},
      {"shrank", {big}, {"1500/2000 (75%)"}},
      {"two files", {"abc", big}, {"5/3 (166%)", "1505/2003 (75%)"}},
  };
  for (const TotalsCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunEnv env;
    for (size_t i = 0; i < c.files.size(); ++i) {
      const std::string name = "F" + std::to_string(i) + ".HTM";
      env.dir.write(name, c.files[i]);
      env.clean(name);
    }
    EXPECT_EQ(env.view.totals, c.totals);
  }
}

// An empty file must not be given a line end as an open last line would be, and the progress must
// not divide by its size of zero. It counts as unchanged and gets the one step to 100.
TEST_F(Rewriter, EmptyFileGoesStraightToOneHundredAndStaysEmpty) {
  const std::string path = dir.write("E.HTM", "");
  clean("E.HTM");
  EXPECT_EQ(view.progress, std::vector<int>{100});
  EXPECT_EQ(readFile(path), "");
  ASSERT_EQ(view.reports.size(), 1u);
  EXPECT_EQ(view.reports[0].status, Status::kUnchanged);
  EXPECT_EQ(view.reports[0].bytesBefore, 0);
  EXPECT_EQ(view.reports[0].bytesAfter, 0);
}

// One input with its settings, and the exact bytes and status expected. The sizes in the report
// are checked against the lengths of the two strings, so neither may contain a zero byte.
struct OutcomeCase {
  const char* input;
  LineEnds ends;
  bool markup;
  const char* output;
  Status status;
};

TEST_F(Rewriter, ReportsWhetherTheBytesChanged) {
  // Cases that are easy to break: a lone CR becomes CR LF under kSystem, so a CR b grows from 3
  // bytes to 6; a closing end mark is dropped, which counts as cleaned even where the size stays
  // at 3; under kKeep mixed line ends survive and only the spaces before them go.
  const OutcomeCase cases[] = {
      {"a\r\nb\r\n", LineEnds::kSystem, false, "a\r\nb\r\n", Status::kUnchanged},
      {"", LineEnds::kSystem, false, "", Status::kUnchanged},
      {"a \r\n", LineEnds::kSystem, false, "a\r\n", Status::kCleaned},
      {"a\rb", LineEnds::kSystem, false, "a\r\nb\r\n", Status::kCleaned},
      {"a\r\x1a", LineEnds::kSystem, false, "a\r\n", Status::kCleaned},  // same size
      {"a\r\n\x1a", LineEnds::kSystem, false, "a\r\n", Status::kCleaned},
      {"a  b\r\n", LineEnds::kSystem, true, "a b\r\n", Status::kCleaned},
      {"a\nb\rc", LineEnds::kKeep, false, "a\nb\rc", Status::kUnchanged},
      {"a \nb  \r\nc ", LineEnds::kKeep, false, "a\nb\r\nc", Status::kCleaned},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    RunEnv env;
    env.run.lineEnds = c.ends;
    env.settings.MarkupMode = c.markup;
    const std::string path = env.dir.write("O.HTM", c.input);
    env.clean("O.HTM");
    EXPECT_EQ(readFile(path), c.output);
    ASSERT_EQ(env.view.reports.size(), 1u);
    const FileReport& report = env.view.reports[0];
    EXPECT_EQ(report.path, path);
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.bytesBefore, static_cast<int64_t>(std::string(c.input).size()));
    EXPECT_EQ(report.bytesAfter, static_cast<int64_t>(std::string(c.output).size()));
  }
}

// ---- backups ----

struct OlderBackupCase {
  bool keepBackups;
  bool olderReadOnly;
};

TEST_F(Rewriter, OlderBackupIsDeletedWhetherOrNotBackupsAreKept) {
  // The older backup has to go in all four combinations. With backups off it would otherwise pass
  // for the backup of this clean, and with them on it holds the name the new one needs. Being
  // read-only must not save it.
  const OlderBackupCase cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const OlderBackupCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "keep " << c.keepBackups << " read-only " << c.olderReadOnly);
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
      // The list names the backup once, for the new one; the older backup that made way for it is
      // not listed.
      EXPECT_EQ(env.listedBackups(), std::vector<std::string>{asListed(backup)});
    } else {
      EXPECT_FALSE(exists(backup));
      EXPECT_TRUE(env.listedBackups().empty());
    }
  }
}

TEST_F(Rewriter, TwoRunsListTheBackupTwiceAndKeepTheFirstRunsOutput) {
  settings.KeepBackups = true;
  settings.MarkupMode = true;
  const std::string path = dir.write("INDEX.HTM", "<p>  a   b  </p>\r\n");
  clean("INDEX.HTM");
  const std::string firstOutput = readFile(path);
  EXPECT_EQ(firstOutput, "<p> a b </p>\r\n");
  settings.MarkupMode = false;
  // The second input is the first output plus an open line with spaces at its end. The backup must
  // then hold this text and not the page from before the first run, since each clean replaces the
  // backup with its own input.
  dir.write("INDEX.HTM", firstOutput + "tail   ");
  const std::string secondInput = readFile(path);
  clean("INDEX.HTM");
  EXPECT_EQ(readFile(path), firstOutput + "tail\r\n");
  EXPECT_EQ(readFile(path + ".bak"), secondInput);
  // The same path stands in the list twice, once per clean: entries are added and not merged, even
  // though only one file of that name exists.
  EXPECT_EQ(listedBackups(),
            (std::vector<std::string>{asListed(path + ".bak"), asListed(path + ".bak")}));
}

TEST_F(Rewriter, BackupThatCannotBeMadeLeavesTheFileAlone) {
  // An older backup that cannot be removed keeps the name the backup needs.
  settings.KeepBackups = true;
  const std::string path = dir.write("INDEX.HTM", kDirty);
  const std::string backup = dir.write("INDEX.HTM.bak", "older");
  FaultyFileSystem faulty;
  faulty.inject({FsOp::kRemove, 1, platform::err::kAccessDenied, "INDEX.HTM.bak", true});

  clean("INDEX.HTM");

  // The page must not be replaced before its backup is certain. With the name taken, the clean
  // gives up, keeps both files as they were, removes its scratch file and reports the page as
  // passed over instead of throwing.
  EXPECT_EQ(readFile(path), kDirty);
  EXPECT_EQ(readFile(backup), "older");
  EXPECT_FALSE(exists(dir / run.scratchName));
  EXPECT_TRUE(view.noticeShown());
  EXPECT_TRUE(view.totals.empty());
  ASSERT_EQ(view.reports.size(), 1u);
  EXPECT_EQ(view.reports[0].status, Status::kPassedOver);
  EXPECT_EQ(view.reports[0].reason, "backup could not be made");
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
    env.settings.KeepBackups = true;
    const std::string path = env.dir.write("INDEX.HTM", kDirty);
    FaultyFileSystem faulty;
    // Either fault strikes at its first call. No backup may exist afterwards and none may be
    // listed, so owner and permissions have to be settled on the new file before the backup is
    // made.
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
  // Two pipes keep the processes in step: the child says through ready that it holds the lock,
  // then waits on done until the parent has finished its checks.
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t other = fork();
  if (other == 0) {
    // The child opens the file itself, because a flock lock belongs to the open file description.
    // A descriptor inherited through fork would share the parent's lock instead of standing
    // against it.
    const int fd = ::open(path.c_str(), O_RDONLY);
    const char ok = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char wait;
    (void)!::read(done[0], &wait, 1);
    // _exit ends the child here, without running the rest of the test or the exit handlers it got
    // with the fork. The end of the process also gives up the lock.
    _exit(0);
  }
  char ok = 0;
  // This read blocks until the child has tried for the lock, so the clean below cannot start too
  // early. The y shows that the child really got it.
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
  // The child has been waited for by now, so its lock is gone before the second clean begins.
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  // Once the other run is done with it, the file is this run's to clean.
  clean("INDEX.HTM");
  EXPECT_EQ(readFile(path), kPlainCleaned);
}
#endif

// ---- files that are left alone ----

TEST_F(Rewriter, BytesAfterTheEndMarkLeaveTheFileUnchanged) {
  struct Case {
    const char* input;
    const char* output;
    bool passedOver;
  };
  // An end mark is dropped only as the very last byte. With anything behind it, even a second
  // mark, the file is left as it is, since cutting there would lose content. Take care when adding
  // cases: a hex escape swallows all hex digits that follow it, and in the first case the space
  // ends it.
  const Case cases[] = {
      {"a  \x1a more  \r\n", "a  \x1a more  \r\n", true},
      {"\x1a\x1a", "\x1a\x1a", true},
      {"a  \r\n\x1a", "a\r\n", false},
      {"\x1a", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    RunEnv env;
    const std::string path = env.dir.write("Z.HTM", c.input);
    env.clean("Z.HTM");
    EXPECT_EQ(readFile(path), c.output);
    EXPECT_FALSE(exists(env.dir / env.run.scratchName));
    EXPECT_EQ(env.view.noticeShown(), c.passedOver);
    // A file that is passed over leaves no totals label, while one cleaned down to nothing still
    // does.
    EXPECT_EQ(env.view.totals.empty(), c.passedOver);
    ASSERT_EQ(env.view.reports.size(), 1u);
    if (c.passedOver) {
      EXPECT_EQ(env.view.reports[0].reason, "bytes after the end-of-text mark");
    }
  }
}

TEST_F(Rewriter, OnlyRegularFilesAreOpenedOrReplaced) {
  for (bool processProtected : {false, true}) {
    SCOPED_TRACE(processProtected ? "protected on" : "protected off");
    RunEnv env;
    env.settings.ProcessProtected = processProtected;
    const std::string target = env.dir.write("TARGET.TXT", kDirty);
#ifndef _WIN32
    // The link points to a regular file that would be worth cleaning, so the clean has to look at
    // the link itself and not at what it leads to. Replacing it would turn the link into a plain
    // file.
    ASSERT_EQ(::symlink("TARGET.TXT", (env.dir / "LINK.HTM").c_str()), 0);
    ASSERT_EQ(::mkfifo((env.dir / "PIPE.HTM").c_str(), 0644), 0);
#endif
    env.dir.mkdir("FOLDER.HTM");
    FaultyFileSystem faulty;

#ifndef _WIN32
    env.clean("LINK.HTM");
    env.clean("PIPE.HTM");  // would hang if opened
#endif
    env.clean("FOLDER.HTM", 48);

    // The type has to be settled without an open, since opening a pipe for reading waits for a
    // writer. ProcessProtected makes no difference: it loosens the attribute gate and not this
    // rule.
    EXPECT_EQ(faulty.calls(FsOp::kOpen), 0);
    EXPECT_EQ(faulty.calls(FsOp::kReplace), 0);
    EXPECT_EQ(faulty.calls(FsOp::kSetAttributes), 0);
    EXPECT_EQ(readFile(target), kDirty);
#ifdef _WIN32
    // Links and pipes need rights or kernels Windows test machines lack: a folder only.
    EXPECT_EQ(env.view.notices, 1);
    ASSERT_EQ(env.view.reports.size(), 1u);
#else
    struct stat st;
    ASSERT_EQ(::lstat((env.dir / "LINK.HTM").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(env.view.notices, 3);
    ASSERT_EQ(env.view.reports.size(), 3u);
#endif
    // Each of the names gets its own report and notice, so one refusal does not end the run.
    for (const FileReport& report : env.view.reports) {
      EXPECT_EQ(report.status, Status::kPassedOver);
      EXPECT_EQ(report.reason, "not a regular file");
    }
  }
}

// Another program appends to the file at the call of op: before the first
// look after the read (copyPermissions), or after it (replace).
class AppendingFileSystem : public FaultyFileSystem {
 public:
  AppendingFileSystem(std::string path, FsOp op) : path_(std::move(path)), op_(op) {
    // The observer keeps a pointer to this object, which therefore has to stay where it was built.
    // The done_ flag is set before the write, so the text is added once, even if op is called
    // again or the write itself leads back here.
    observe([this](FsOp called, const std::string&, const std::string&) {
      if (called == op_ && !done_) {
        done_ = true;
        test::writeFile(path_, readFile(path_) + "more\r\n");
      }
    });
  }

 private:
  std::string path_;
  FsOp op_;
  bool done_ = false;
};

TEST(RewriterChange, FileWrittenMeanwhileIsPassedOverWithWhatWasWritten) {
  // Eight combinations: the moment of the change, backups on or off, and with or without a
  // DeferredRemover. The outcome for the page is the same in all: the text written meanwhile
  // survives and the clean is given up.
  for (FsOp op : {FsOp::kCopyPermissions, FsOp::kReplace}) {
    for (bool keepBackups : {false, true}) {
      for (bool withRemover : {false, true}) {
        SCOPED_TRACE(testing::Message() << test::fsOpName(op) << (keepBackups ? ", backups" : "")
                                        << (withRemover ? ", remover" : ""));
        RunEnv env;
        DeferredRemover remover;
        if (withRemover) env.run.remover = &remover;
        env.settings.KeepBackups = keepBackups;
        const std::string path = env.dir.write("INDEX.HTM", kDirty);
        const std::string older = env.dir.write("INDEX.HTM.bak", "older");
        {
          AppendingFileSystem appending(path, op);
          env.clean("INDEX.HTM");
          // Waits inside the block, while the appending file system is still in place, so
          // deletions left to the remover are finished before the folder is checked.
          remover.wait();
        }
        EXPECT_EQ(readFile(path), std::string(kDirty) + "more\r\n");
        EXPECT_FALSE(exists(env.dir / env.run.scratchName));
        // The page may be set aside under this second name during the replacement. Neither it nor
        // the scratch file may be left behind once the old content is back in place.
        EXPECT_FALSE(exists(env.dir / asideName(env.run.scratchName)));
        ASSERT_EQ(env.view.reports.size(), 1u);
        EXPECT_EQ(env.view.reports[0].status, Status::kPassedOver);
        EXPECT_EQ(env.view.reports[0].reason, "changed while it was cleaned");
        EXPECT_TRUE(env.view.noticeShown());
        EXPECT_TRUE(env.view.totals.empty());
        if (op == FsOp::kCopyPermissions) {
          // Seen before anything was listed, linked or deleted.
          EXPECT_EQ(readFile(older), "older");
          EXPECT_TRUE(env.listedBackups().empty());
        } else {
          // The old content went back under the file's name: no backup of it.
          EXPECT_FALSE(exists(older));
        }
      }
    }
  }
}

// ---- the scratch file ----

TEST_F(Rewriter, ScratchFileLiesBesideTheFileAndTheBareNameGoesInTheCurrentFolder) {
  // The two cases differ only in the attribute word handed over, 32 or 1. The file on disk is
  // writable in both, so it is the word that decides whether it is passed over.
  struct Case {
    const char* label;
    bool protectedFile;
  };
  for (const Case& c : {Case{"cleaned", false}, Case{"passed over", true}}) {
    SCOPED_TRACE(c.label);
    RunEnv env;
    const std::string sub = env.dir.mkdir("SUB") + platform::kSeparator;
    const std::string path = env.dir.write("SUB/A.HTM", kDirty);
    // A leftover in the run's folder and not in the folder of the page. It must be gone in both
    // cases, while the scratch file for the page has to be made in SUB, so that the replacement
    // stays within one folder.
    env.dir.write(env.run.scratchName, "run folder's");
    FaultyFileSystem faulty;

    cl(env.run, sub, {"A.HTM", c.protectedFile ? 1u : 32u});

    EXPECT_FALSE(exists(env.dir / env.run.scratchName));
    EXPECT_FALSE(exists(sub + env.run.scratchName));
    // Counting by full path shows where the scratch file was. Checking that it is gone afterwards
    // would not tell, as it is removed or renamed either way.
    EXPECT_EQ(faulty.calls(FsOp::kReplace, sub + env.run.scratchName), c.protectedFile ? 0 : 1);
    EXPECT_EQ(readFile(path), c.protectedFile ? kDirty : kPlainCleaned);
  }
}

TEST_F(Rewriter, OwnScratchNamePerJobAndDeletesOnlyThatBareName) {
  // Jobs that run at the same time need names of their own. This one must clear its own leftover,
  // replace the page from that same name, and keep off the name that belongs to job 0.
  run.scratchName = "QUORVIN2.7.TMP";
  dir.write("QUORVIN2.7.TMP", "stale");
  dir.write(jobScratchName(0), "another job's");
  const std::string path = dir.write("A.HTM", kDirty);
  FaultyFileSystem faulty;
  clean("A.HTM");
  EXPECT_EQ(readFile(path), kPlainCleaned);
  EXPECT_EQ(faulty.calls(FsOp::kReplace, "QUORVIN2.7.TMP"), 1);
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
    // A file opened for writing under this name would follow the link and overwrite a file in
    // another folder. The link itself has to be deleted or refused first.
    ASSERT_EQ(::symlink(victim.c_str(), (env.dir / env.run.scratchName).c_str()), 0);
    FaultyFileSystem faulty;
    if (deleteFails)
      faulty.failAt(FsOp::kRemove, 1, platform::err::kAccessDenied, env.run.scratchName);
    try {
      env.clean("A.HTM");
    } catch (const IoError&) {
      // An IoError is a fair end only when the delete was made to fail; with the link deleted, the
      // clean has to go through.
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
  // The read-only page and the backup setting would both call for extra steps in a real run. Here
  // none of them may happen, though the page is still counted and reported as cleaned.
  platform::fs().setAttributes(path, platform::attr::kReadOnly);
  const unsigned mode = modeOf(path);
  dir.write(run.scratchName, "planted");
  run.dryRun = true;
  FaultyFileSystem faulty;

  clean("A.HTM");
  clean("B.HTM");

  // Calls are counted as well as results, because a file changed and then put back would look
  // untouched afterwards. Opens and reads are allowed, since the sizes come from really cleaning
  // the text.
  for (FsOp op : {FsOp::kWrite, FsOp::kSetAttributes, FsOp::kRemove, FsOp::kRename, FsOp::kReplace,
                  FsOp::kHardLink, FsOp::kCopyPermissions}) {
    EXPECT_EQ(faulty.calls(op), 0) << test::fsOpName(op);
  }
  EXPECT_EQ(readFile(path), kDirty);
  EXPECT_EQ(modeOf(path), mode);
  EXPECT_EQ(readFile(dir / run.scratchName), "planted");
  EXPECT_FALSE(exists(path + ".bak"));
  EXPECT_TRUE(listedBackups().empty());
  // The second label is the sum of both files: 11 + 4 = 15 of 16 + 4 = 20.
  EXPECT_EQ(view.totals, (std::vector<std::string>{"11/16 (68%)", "15/20 (75%)"}));
  ASSERT_EQ(view.reports.size(), 2u);
  EXPECT_EQ(view.reports[0].status, Status::kCleaned);
  EXPECT_EQ(view.reports[0].bytesAfter, 11);
  EXPECT_EQ(view.reports[1].status, Status::kUnchanged);
  EXPECT_EQ(faulty.openFiles(), 0);
}

// ---- failures: whatever fails, no content is lost ----

struct SweepScenario {
  const char* label;
  bool keepBackups;
  bool readOnly;     // a read-only file, with ProcessProtected on
  bool olderBackup;  // an older backup lies beside the file
  bool noHardLinks;  // the file system refuses hard links
};

// Gives both kinds of cleaning work: inner runs of spaces for markup mode, and spaces at line
// ends. The last line is open and gets a line end. The cleaned text must differ from this one, or
// the sweep could not tell a finished clean from one given up.
constexpr const char* kOriginal = "<p>  one   two  </p>   \r\n  three    four  \r\nfive";
constexpr const char* kOlder = "older backup";
// A code that the other faults in this sweep do not use, so an error that arrives with it comes
// from the injected failure and not from the refused hard links.
constexpr int kInjected = platform::err::kIoDevice;

// Tells whether the clean ended with an IoError and with which code. Other exceptions are not
// caught, so they fail the test.
struct SweepResult {
  bool threw = false;
  int code = 0;
};

// Cleans INDEX.HTM of env as the scenario sets it up, with the faults given.
SweepResult runScenario(RunEnv& env, const SweepScenario& s, FaultyFileSystem& faulty,
                        const std::vector<Fault>& faults) {
  if (s.noHardLinks) faulty.inject({FsOp::kHardLink, 1, platform::err::kNotSupported, "", true});
  for (const Fault& fault : faults) faulty.inject(fault);
  SweepResult result;
  try {
    env.clean("INDEX.HTM");
  } catch (const IoError& error) {
    result.threw = true;
    result.code = error.code();
  }
  // Faults not yet used up are taken off before returning, so they cannot strike the checks of the
  // caller.
  faulty.clearFaults();
  return result;
}

// Has to run before the FaultyFileSystem is created. Otherwise its own calls would shift the
// count, and the nth call to fail would no longer be one of the clean.
void prepare(RunEnv& env, const SweepScenario& s) {
  env.settings.MarkupMode = true;
  env.settings.KeepBackups = s.keepBackups;
  env.settings.ProcessProtected = s.readOnly;
  const std::string path = env.dir.write("INDEX.HTM", kOriginal);
  ::chmod(path.c_str(), 0640);
  // Comes after the mode is set to 0640, since a later chmod would bring the write bit back.
  if (s.readOnly) platform::fs().setAttributes(path, platform::attr::kReadOnly);
  if (s.olderBackup) env.dir.write("INDEX.HTM.bak", kOlder);
}

// Works in two passes for each scenario. A clean without injected faults gives the expected text
// and mode and counts the calls of each operation. Then the clean is repeated in a fresh folder
// once per counted call, with just that call failing. Three opens and two renames, for example,
// make five more rounds. New steps in the rewriter are covered by themselves as long as their
// operation is in the list.
TEST_F(Rewriter, NoContentIsLostWhateverCallFails) {
  const SweepScenario scenarios[] = {
      {"backups off", false, false, false, false},
      {"backups on", true, false, false, false},
      {"read-only file, backups on", true, true, false, false},
      {"read-only file, backups off", false, true, false, false},
      {"older backup, backups on", true, false, true, false},
      {"no hard links, backups on", true, false, false, true},
      {"no hard links, read-only file, older backup", true, true, true, true},
  };
  const FsOp ops[] = {FsOp::kOpen,          FsOp::kRead,       FsOp::kWrite,
                      FsOp::kSize,          FsOp::kClose,      FsOp::kGetAttributes,
                      FsOp::kSetAttributes, FsOp::kRemove,     FsOp::kRename,
                      FsOp::kReplace,       FsOp::kHardLink,   FsOp::kCopyPermissions,
                      FsOp::kSetOwner,      FsOp::kOpenFolder, FsOp::kClaim};
  int sweeps = 0;
  for (const SweepScenario& s : scenarios) {
    SCOPED_TRACE(s.label);
    std::string cleaned;
    unsigned mode = 0;
    // Indexed by the number of the operation, so it needs room for all of them and not only for
    // those in ops.
    int counts[test::kFsOpCount] = {};
    {
      RunEnv env;
      prepare(env, s);
      mode = modeOf(env.pathOf("INDEX.HTM"));
      FaultyFileSystem faulty;
      const SweepResult result = runScenario(env, s, faulty, {});
      ASSERT_FALSE(result.threw);
      cleaned = readFile(env.pathOf("INDEX.HTM"));
      // If the clean changed nothing, the later test for old or cleaned content would pass without
      // meaning anything.
      ASSERT_NE(cleaned, kOriginal);
      ASSERT_EQ(modeOf(env.pathOf("INDEX.HTM")), mode);
      if (s.keepBackups) {
        ASSERT_EQ(readFile(env.pathOf("INDEX.HTM.bak")), kOriginal);
      }
      for (FsOp op : ops) counts[static_cast<int>(op)] = faulty.calls(op);
    }
    for (FsOp op : ops) {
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
        // Read once here, after the faults are cleared, for the comparison further down.
        const std::vector<std::string> listed = env.listedBackups();

        const std::string content = readFile(path);
        // The page is whole at any point of failure: fully old or fully cleaned, never empty, cut
        // short or missing.
        EXPECT_TRUE(content == kOriginal || content == cleaned) << content;
        EXPECT_FALSE(exists(env.dir / env.run.scratchName));
        EXPECT_EQ(faulty.openFiles(), 0);
        // A failure to put the attributes back is one the rewriter cannot mend.
        if (op != FsOp::kSetAttributes) {
          EXPECT_EQ(modeOf(path), mode);
        }
        // A backup may be absent after a failure, but one that exists has to be complete. The
        // older text is accepted only where the scenario put it there.
        if (exists(backup)) {
          const std::string kept = readFile(backup);
          EXPECT_TRUE(kept == kOriginal || (s.olderBackup && kept == kOlder)) << kept;
        }
        if (!s.keepBackups && !s.olderBackup) {
          EXPECT_FALSE(exists(backup));
        }
        // Once the page holds the cleaned text, the backup is the one place left with the
        // original, so here it must exist and be listed exactly once.
        if (content == cleaned && s.keepBackups) {
          EXPECT_EQ(readFile(backup), kOriginal);
          EXPECT_EQ(listed, std::vector<std::string>{asListed(backup)});
        }
        ASSERT_EQ(env.view.reports.size(), 1u);
        const FileReport& report = env.view.reports[0];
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
          // The clean got through despite the failed call, so the failure was one it could do
          // without or work around, and the report has to say cleaned.
          EXPECT_EQ(report.status, Status::kCleaned);
        }
      }
    }
  }
  // Keeps the sweep from passing with hardly any rounds, as it would if the counts came back as
  // zero.
  EXPECT_GT(sweeps, 100);
}

TEST_F(Rewriter, ErrorLeavesUnchangedAfterCleaningUp) {
  settings.ProcessProtected = true;
  const std::string path = dir.write("INDEX.HTM", kDirty);
  platform::fs().setAttributes(path, platform::attr::kReadOnly);
  const unsigned mode = modeOf(path);
  FaultyFileSystem faulty;
  // The close of the scratch file is the last moment at which written text can turn out not to
  // have reached the disk. A failure there must stop the clean before the page is replaced.
  faulty.failAt(FsOp::kClose, 1, platform::err::kDiskFull, run.scratchName);
  try {
    clean("INDEX.HTM");
    // FAIL leaves the test at once, so the checks below run only after the error was really
    // thrown.
    FAIL() << "no error";
  } catch (const IoError& error) {
    EXPECT_EQ(error.code(), platform::err::kDiskFull);
    EXPECT_STREQ(error.what(), "I/O error 112");
  }
  EXPECT_EQ(readFile(path), kDirty);
  EXPECT_EQ(modeOf(path), mode);
  EXPECT_FALSE(exists(dir / run.scratchName));
  EXPECT_EQ(faulty.openFiles(), 0);
  ASSERT_EQ(view.reports.size(), 1u);
  EXPECT_EQ(view.reports[0].status, Status::kFailed);
  // The report carries the same text as the exception: the error code 112 put into a fixed phrase.
  EXPECT_EQ(view.reports[0].reason, "I/O error 112");
}

// What fails while the cleaned text is written is told of the page: the
// scratch file is a name the user never gave.
TEST_F(Rewriter, ErrorsNameThePageNeverTheScratchFile) {
  for (FsOp op : {FsOp::kOpen, FsOp::kWrite, FsOp::kClose}) {
    SCOPED_TRACE(test::fsOpName(op));
    RunEnv env;
    const std::string path = env.dir.write("INDEX.HTM", std::string(200000, 'x') + "  \r\n");
    FaultyFileSystem faulty;
    // The fault is tied to the scratch name, so the opening and closing of the page itself go
    // through, and the error really starts at the scratch file.
    faulty.failAt(op, 1, platform::err::kDiskFull, env.run.scratchName);
    try {
      env.clean("INDEX.HTM");
      // Unlike FAIL this does not return, so the remaining operations are still tried.
      ADD_FAILURE() << "no error";
    } catch (const IoError& error) {
      EXPECT_EQ(error.code(), platform::err::kDiskFull);
      EXPECT_EQ(error.path(), path);
    }
    // Shows that the fault was met. Without this, an operation never called on the scratch file
    // would be noticed only as a missing error.
    EXPECT_EQ(faulty.injected(), 1);
    EXPECT_FALSE(exists(env.dir / env.run.scratchName));
  }
}

// ---- several jobs at once ----

TEST_F(Rewriter, JobsOnSeveralThreadsShareOnlyTheBackupList) {
  settings.KeepBackups = true;
  constexpr int kJobs = 4;
  constexpr int kFiles = 25;
  std::vector<std::string> expected;
  for (int j = 0; j < kJobs; ++j) {
    for (int f = 0; f < kFiles; ++f) {
      // The expected backup paths are gathered while the files are written: 4 * 25 = 100 of them,
      // each job in a folder of its own.
      expected.push_back(
          dir.write("J" + std::to_string(j) + "/F" + std::to_string(f) + ".HTM", kDirty) + ".bak");
    }
  }
  std::vector<std::thread> threads;
  for (int j = 0; j < kJobs; ++j) {
    // j is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because all threads are joined before these variables go
    // away.
    threads.emplace_back([&, j] {
      AppState own;
      test::RecordingView jobView;
      // State and view belong to the thread; the settings and the backup list are shared. The
      // settings must therefore not be changed while the threads run, and the list has to stand up
      // to entries from several at once.
      RunContext job{settings, own, jobView, backups};
      // The name has to differ between jobs: a job also deletes its bare scratch name in the
      // current folder, which all of them share.
      job.scratchName = "QUORVIN2." + std::to_string(j) + ".TMP";
      const std::string sub = dir / ("J" + std::to_string(j)) + platform::kSeparator;
      for (int f = 0; f < kFiles; ++f) cl(job, sub, {"F" + std::to_string(f) + ".HTM", 32});
      // 25 files of 16 bytes make 400. A state shared by mistake would mix in the bytes of other
      // jobs.
      EXPECT_EQ(own.BytesBefore, 16 * kFiles);
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> listed = listedBackups();
  // The threads add their backups in no fixed order, so both sides are sorted. The expected paths
  // are sorted before asListed is applied, so the comparison relies on that step keeping their
  // order.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> expectedListed;
  for (const std::string& backup : expected) expectedListed.push_back(asListed(backup));
  EXPECT_EQ(listed, expectedListed);
  for (const std::string& backup : expected) {
    EXPECT_EQ(readFile(backup), kDirty);
    // Cuts off the four characters of .bak to get back to the page.
    EXPECT_EQ(readFile(backup.substr(0, backup.size() - 4)), kPlainCleaned);
  }
}

}  // namespace
}  // namespace quorvin
