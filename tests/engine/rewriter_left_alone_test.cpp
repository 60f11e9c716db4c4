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
#include <filesystem>
#include <functional>
#include <memory>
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

// ---- files that are left alone ----

TEST_F(Rewriter, BytesAfterTheEndMarkLeaveTheFileUnchanged) {
  struct Case {
    const char* input;
    const char* output;
    bool passedOver;
  };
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
    for (const FileReport& report : env.view.reports) {
      EXPECT_EQ(report.status, Status::kPassedOver);
      EXPECT_EQ(report.reason, "not a regular file");
    }
  }
}

// Another program appends to the file at the call of op: before the first
// look after the read (copyPermissions), or after it (the replace).
class AppendingFileSystem : public FaultyFileSystem {
 public:
  AppendingFileSystem(std::string path, FsOp op) : path_(std::move(path)), op_(op) {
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

// Makes the file system one that can neither swap names nor hold one while
// it moves a file aside, so that a rewrite replaces after a last look.
void swapNoNames(FaultyFileSystem& faulty) {
  for (FsOp op : {FsOp::kExchange, FsOp::kMoveAside})
    faulty.inject(Fault{op, 1, platform::err::kNotSupported, "", true});
}

TEST(RewriterChange, FileWrittenMeanwhileIsPassedOverWithWhatWasWritten) {
  struct Moment {
    const char* label;
    FsOp op;
    bool swapsNoNames;
  } moments[] = {
      {"after the read", FsOp::kCopyPermissions, false},
      {"at the replace", test::kCheckedReplace, false},
      {"at the replace, where names cannot be swapped", FsOp::kReplace, true},
  };
  for (const Moment& m : moments) {
    for (bool keepBackups : {false, true}) {
      for (bool withRemover : {false, true}) {
        SCOPED_TRACE(testing::Message() << m.label << (keepBackups ? ", backups" : "")
                                        << (withRemover ? ", remover" : ""));
        RunEnv env;
        DeferredRemover remover;
        if (withRemover) env.run.remover = &remover;
        env.settings.KeepBackups = keepBackups;
        const std::string path = env.dir.write("INDEX.HTM", kDirty);
        const std::string older = env.dir.write("INDEX.HTM.bak", "older");
        {
          AppendingFileSystem appending(path, m.op);
          if (m.swapsNoNames) swapNoNames(appending);
          env.clean("INDEX.HTM");
          remover.wait();
        }
        EXPECT_EQ(readFile(path), std::string(kDirty) + "more\r\n");
        EXPECT_FALSE(exists(env.dir / env.run.scratchName));
        EXPECT_FALSE(exists(env.dir / asideName(env.run.scratchName)));
        ASSERT_EQ(env.view.reports.size(), 1u);
        EXPECT_EQ(env.view.reports[0].status, Status::kPassedOver);
        EXPECT_EQ(env.view.reports[0].reason, "changed while it was cleaned");
        EXPECT_TRUE(env.view.noticeShown());
        EXPECT_TRUE(env.view.totals.empty());
        if (m.op == FsOp::kCopyPermissions) {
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

// Another program renames a page of its own into the file's name just as
// the cleaned file is about to take it: that page stays, whole, under the
// name, and the file is passed over. (Where names can be neither swapped
// nor held, only a rename before the last look is seen.)
TEST(RewriterChange, PageRenamedIntoTheNameAtTheLastMomentIsNeverReplaced) {
  constexpr const char* kTheirs = "<p>their   page</p>  \r\n";
  struct Case {
    const char* label;
    bool backups;
    bool remover;
    bool noHardLinks;   // the backup is the old file renamed
    bool swapsNoNames;  // neither swapped nor held: the rename comes before the last look
  } cases[] = {
      {"no backups", false, false, false, false},
      {"no backups, remover", false, true, false, false},
      {"backups", true, false, false, false},
      {"backups, remover", true, true, false, false},
      {"backups by rename", true, false, true, false},
      {"no backups, names cannot be swapped", false, false, false, true},
      {"backups, names cannot be swapped", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunEnv env;
    DeferredRemover remover;
    if (c.remover) env.run.remover = &remover;
    env.settings.KeepBackups = c.backups;
    const std::string path = env.dir.write("INDEX.HTM", kDirty);
    const std::string theirs = env.dir.write("THEIRS.HTM", kTheirs);
    const std::string scratch = env.dir / env.run.scratchName;
    {
      FaultyFileSystem faulty;
      if (c.noHardLinks)
        faulty.inject(Fault{FsOp::kHardLink, 1, platform::err::kNotSupported, "", true});
      if (c.swapsNoNames) swapNoNames(faulty);
      bool renamed = false;
      faulty.observe([&](FsOp op, const std::string& from, const std::string& to) {
        // The call that gives the cleaned file the name, whichever it is;
        // where names can be neither swapped nor held, the link before the look.
        const bool last = c.swapsNoNames ? op == FsOp::kHardLink && from == path
                                         : op == test::kCheckedReplace ||
                                               (op == FsOp::kRename && from == scratch) ||
                                               (op == FsOp::kReplace && to == path);
        if (last && !renamed) {
          renamed = true;
          std::filesystem::rename(theirs, path);
        }
      });
      env.clean("INDEX.HTM");
      remover.wait();
      EXPECT_TRUE(renamed);
    }
    EXPECT_EQ(readFile(path), kTheirs);
    EXPECT_FALSE(exists(theirs));
    EXPECT_FALSE(exists(scratch));
    EXPECT_FALSE(exists(env.dir / asideName(env.run.scratchName)));
    ASSERT_EQ(env.view.reports.size(), 1u);
    EXPECT_EQ(env.view.reports[0].status, Status::kPassedOver);
    EXPECT_EQ(env.view.reports[0].reason, "changed while it was cleaned");
    EXPECT_TRUE(env.listedBackups().empty());
    // A backup that a rename made is the old content under a name no run
    // deletes; a link was taken back.
    if (c.noHardLinks) {
      EXPECT_EQ(readFile(path + kBackupSuffix), kDirty);
    } else {
      EXPECT_FALSE(exists(path + kBackupSuffix));
    }
  }
}

#ifndef _WIN32
// Between the open and the claim, another program renames the file away
// and puts a file of its own under the name: the claim holds the file that
// was opened, no longer the name's, so the file is passed over and neither
// file is touched.
TEST(RewriterChange, NameLeadingElsewhereOnceClaimedIsPassedOver) {
  for (bool keepBackups : {false, true}) {
    SCOPED_TRACE(keepBackups ? "backups" : "no backups");
    RunEnv env;
    env.settings.KeepBackups = keepBackups;
    const std::string path = env.dir.write("INDEX.HTM", kDirty);
    const std::string moved = env.dir / "MOVED.HTM";
    const std::string theirs = "theirs   \r\n";
    struct stat before;
    struct stat put;
    {
      FaultyFileSystem faulty;
      faulty.observe([&](FsOp op, const std::string&, const std::string&) {
        if (op != FsOp::kClaim) return;
        std::filesystem::rename(path, moved);
        test::writeFile(path, theirs);
        ASSERT_EQ(::stat(moved.c_str(), &before), 0);
        ASSERT_EQ(::stat(path.c_str(), &put), 0);
      });
      env.clean("INDEX.HTM");
    }
    ASSERT_EQ(env.view.reports.size(), 1u);
    EXPECT_EQ(env.view.reports[0].status, Status::kPassedOver);
    EXPECT_EQ(env.view.reports[0].reason, "changed while it was cleaned");
    EXPECT_EQ(readFile(moved), kDirty);
    EXPECT_EQ(readFile(path), theirs);
    struct stat now;
    ASSERT_EQ(::stat(moved.c_str(), &now), 0);
    EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(now.st_nlink, 1u);
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, put.st_ino);
    EXPECT_EQ(now.st_mtim.tv_nsec, put.st_mtim.tv_nsec);
    EXPECT_FALSE(exists(path + kBackupSuffix));
    EXPECT_FALSE(exists(env.dir / env.run.scratchName));
    EXPECT_TRUE(env.listedBackups().empty());
  }
}
#endif

// Cleans name of env by the two halves of cl, calling between() after the
// first; the report as the halves leave it.
FileReport cleanInHalves(RunEnv& env, const std::string& name,
                         const std::function<void()>& between) {
  FileReport report;
  std::unique_ptr<platform::Folder> opened;
  EXPECT_EQ(platform::fs().openFolder(env.folder(), &opened), 0);
  if (!opened) return report;
  opened->share();
  const std::shared_ptr<platform::Folder> folder(std::move(opened));
  report.path = folder->path() + name;
  Prepared rewrite = prepareRewrite(env.run, folder, env.entryOf(name), report);
  EXPECT_TRUE(rewrite) << report.reason;
  if (!rewrite) return report;
  between();
  commitRewrite(*rewrite, report);
  return report;
}

// A file written to after it was read: by whatever commits the cleaned
// text (the replace with or without backups, the cleaning in place), and
// in place also once its backup is made.
TEST(RewriterChange, FileWrittenBeforeTheCommitIsPassedOverWithWhatWasWritten) {
  struct Case {
    const char* label;
    bool backups;
    bool twoNames;      // cleaned in place
    bool duringBackup;  // written when the backup's copy takes its name
  } cases[] = {
      {"no backups", false, false, false},
      {"backups", true, false, false},
#ifndef _WIN32
      {"in place", true, true, false},
      {"in place, once its backup is made", true, true, true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunEnv env;
    env.settings.KeepBackups = c.backups;
    env.run.breakLinks = !c.twoNames;
    const std::string path = env.dir.write("INDEX.HTM", kDirty);
    const std::string other = env.dir / "OTHER.HTM";
#ifndef _WIN32
    if (c.twoNames) {
      ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    }
#endif
    const std::string written = std::string(kDirty) + "more\r\n";
    const auto write = [&] { test::writeFile(path, written); };
    const std::string copy = env.dir / asideName(env.run.scratchName);
    FileReport report;
    {
      FaultyFileSystem faulty;
      if (c.duringBackup) {
        faulty.observe([&](FsOp op, const std::string& from, const std::string&) {
          if (op == FsOp::kRename && from == copy) write();
        });
      }
      report = cleanInHalves(env, "INDEX.HTM", c.duringBackup ? [] {} : std::function(write));
    }
    EXPECT_EQ(report.status, Status::kPassedOver);
    EXPECT_EQ(report.reason, "changed while it was cleaned");
    EXPECT_EQ(readFile(path), written);
    if (c.twoNames) {
      EXPECT_EQ(readFile(other), written);
    }
    EXPECT_FALSE(exists(env.dir / env.run.scratchName));
    EXPECT_FALSE(exists(copy));
    if (c.duringBackup) {
      // The backup was whole before the write: it stays, with what was read.
      EXPECT_EQ(readFile(path + kBackupSuffix), kDirty);
      EXPECT_EQ(env.listedBackups(), std::vector<std::string>{asListed(path + kBackupSuffix)});
    } else {
      EXPECT_FALSE(exists(path + kBackupSuffix));
      EXPECT_TRUE(env.listedBackups().empty());
    }
  }
}

}  // namespace
}  // namespace quorvin::rewriter_tests
