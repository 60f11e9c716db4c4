// A walk over a small tree with each file operation of the run failed in
// turn, with each of access denied, sharing violation, disk full and a
// generic error: no content is lost, no file stays open, attributes come
// back, and the run ends with exactly the error the failed call gave (a
// folder's listing or opening included), or goes on where the failure is one
// the rewriter ignores or passes the file over for.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "engine/backup_list.h"
#include "engine/io_error.h"
#include "engine/rewriter.h"
#include "tests/engine/run_fixture.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/same_bytes.h"

namespace quorvin::test {
namespace {

namespace err = platform::err;

const char* const kOlderBackup = "older backup";

// The tree: relative path and content. RO.HTM is made read-only, and an
// older backup lies beside INDEX.HTM.
std::map<std::string, std::string> treeFiles() {
  std::string big;
  for (int i = 0; i < 4000; ++i) big += "<td  width=10>  cell   " + std::to_string(i) + "  \r\n";
  return {
      {"INDEX.HTM", "<p>  one   two  </p>   \r\n  three    four  \r\nfive"},
      {"RO.HTM", "read   only  \r\n"},
      {".HIDDEN.HTM", "  hidden   file \r"},
      {"EMPTY.HTM", ""},
      {"BIG.HTM", big},
      {"SUB/A.HTM", "a   <b>  c  \n  d  "},
      {"SUB/DEEP/B.HTM", "<SCRIPT>\r\n  var  x;  \r\n</SCRIPT>  \r\n  after  \r\n"},
      {"NOTE.TXT", "not   matched  "},
  };
}

void makeTree(RunEnv& env) {
  for (const auto& [rel, content] : treeFiles()) env.dir.write(rel, content);
  env.dir.write("INDEX.HTM.bak", kOlderBackup);
  ::chmod(env.pathOf("INDEX.HTM").c_str(), 0640);
  platform::fs().setAttributes(env.pathOf("RO.HTM"), platform::attr::kReadOnly);
}

struct RunResult {
  bool threw = false;
  int code = 0;
  std::string message;
};

RunResult runWalk(RunEnv& env) {
  RunResult result;
  try {
    clzml_(env.run, env.walking(true), env.dir.path());
  } catch (const IoError& error) {
    result.threw = true;
    result.code = error.code();
    result.message = error.what();
  }
  // The list is written out when it is closed, so a failed write of it shows here.
  try {
    env.backups.CloseBackupList();
  } catch (const IoError& error) {
    if (!result.threw) result = {true, error.code(), error.what()};
  }
  return result;
}

struct Code {
  int code;
  const char* message;
};

TEST(FaultSweep, EveryFailedCallOfAWalkLosesNothingAndShowsItsError) {
  const Code codes[] = {{err::kAccessDenied, "File access denied"},
                        {err::kSharingViolation, "I/O error 32"},
                        {err::kDiskFull, "I/O error 112"},
                        {err::kIoDevice, "I/O error 1117"}};
  // Failures of these raise IoError (a folder that cannot be listed or
  // entered among them); failures of the rest are ignored, or pass the file
  // over.
  const FsOp raising[] = {FsOp::kOpen,       FsOp::kRead,  FsOp::kWrite,
                          FsOp::kSize,       FsOp::kClose, FsOp::kListFolder,
                          FsOp::kOpenFolder, FsOp::kSync,  FsOp::kSeek};
  const FsOp ignored[] = {FsOp::kRemove,        FsOp::kRename,        FsOp::kReplace,
                          FsOp::kHardLink,      FsOp::kSetAttributes, FsOp::kCopyPermissions,
                          FsOp::kGetAttributes, FsOp::kSetOwner,      FsOp::kClaim,
                          FsOp::kStat,          FsOp::kExchange};

  const std::map<std::string, std::string> tree = treeFiles();
  std::map<std::string, std::string> cleaned;
  for (const auto& [rel, old] : tree) {
    cleaned[rel] = rel.ends_with(".HTM") ? cleanedContent(old, true) : old;
  }

  int faults = 0;
  for (bool keepBackups : {false, true}) {
    SCOPED_TRACE(keepBackups ? "backups on" : "backups off");
    auto configure = [&](RunEnv& env) {
      env.settings.MarkupMode = true;
      env.settings.ProcessProtected = true;
      env.settings.KeepBackups = keepBackups;
      env.walk.masks = {"*.HTM"};
    };

    int counts[kFsOpCount] = {};
    unsigned modes[2] = {};
    {
      RunEnv env;
      configure(env);
      makeTree(env);
      modes[0] = permissionsOf(env.pathOf("INDEX.HTM"));
      modes[1] = permissionsOf(env.pathOf("RO.HTM"));
      FaultyFileSystem faulty;
      ASSERT_FALSE(runWalk(env).threw);
      for (const auto& [rel, content] : tree) {
        ASSERT_TRUE(sameBytes(readFile(env.pathOf(rel)), cleaned[rel])) << rel;
      }
      for (int op = 0; op < kFsOpCount; ++op) counts[op] = faulty.calls(static_cast<FsOp>(op));
    }

    auto sweep = [&](FsOp op, bool raises) {
      for (int nth = 1; nth <= counts[static_cast<int>(op)]; ++nth) {
        for (const Code& c : codes) {
          SCOPED_TRACE(testing::Message()
                       << fsOpName(op) << " #" << nth << " fails with " << c.code);
          RunEnv env;
          configure(env);
          makeTree(env);
          RunResult result;
          int open = 0;
          // The program's own state folder is listed too (to sweep the marks of
          // runs that died); that listing may fail without harm.
          bool stateFolder = false;
          // A list that cannot be opened for sharing is held by another run.
          bool listHeld = false;
          {
            FaultyFileSystem faulty;
            int seen = 0;
            faulty.observe([&](FsOp o, const std::string& path, const std::string&) {
              if (o == op && ++seen == nth) {
                stateFolder = op == FsOp::kListFolder && path.starts_with(env.state.WindowsFolder);
                listHeld = op == FsOp::kOpen && c.code == err::kSharingViolation &&
                           path.ends_with(BackupList::kFileName);
              }
            });
            faulty.failAt(op, nth, c.code);
            result = runWalk(env);
            faults += faulty.injected();
            open = faulty.openFiles();
          }
          EXPECT_EQ(open, 0);

          const std::map<std::string, std::string> after = filesUnder(env.dir.path());
          for (const auto& [rel, old] : tree) {
            ASSERT_TRUE(after.count(rel)) << "lost " << rel;
            const std::string& now = after.at(rel);
            EXPECT_TRUE(now == old || now == cleaned[rel]) << rel << ": " << now;
            const auto backup = after.find(rel + kBackupSuffix);
            const bool older = rel == "INDEX.HTM";
            if (backup != after.end()) {
              EXPECT_TRUE(backup->second == old || (older && backup->second == kOlderBackup))
                  << rel << " backup: " << backup->second;
              if (!keepBackups) {
                EXPECT_TRUE(older && backup->second == kOlderBackup);
              }
            }
            if (keepBackups && now == cleaned[rel] && now != old) {
              ASSERT_NE(backup, after.end()) << rel << " cleaned without its backup";
              EXPECT_EQ(backup->second, old);
            }
          }
          for (const auto& [rel, content] : after) {
            if (isScratchName(std::filesystem::path(rel).filename().string())) {
              // Only a failed delete can leave the scratch file behind.
              EXPECT_EQ(op, FsOp::kRemove) << rel << " left";
            }
          }
          // A failure to put the attributes back is one the run cannot mend.
          if (op != FsOp::kSetAttributes) {
            EXPECT_EQ(permissionsOf(env.pathOf("INDEX.HTM")), modes[0]);
            EXPECT_EQ(permissionsOf(env.pathOf("RO.HTM")), modes[1]);
          }

          if (raises && !stateFolder) {
            ASSERT_TRUE(result.threw) << "failure not reported";
            EXPECT_EQ(result.code, c.code);
            EXPECT_EQ(result.message, listHeld ? kAnotherRunGoing : c.message);
          } else if (result.threw) {
            // Attributes that could not be cleared stop the size probe's open.
            EXPECT_EQ(op, FsOp::kSetAttributes);
            EXPECT_EQ(result.code, err::kAccessDenied);
            EXPECT_EQ(result.message, "File access denied");
          }
          if (HasFatalFailure()) return;
        }
      }
    };
    for (FsOp op : raising) sweep(op, true);
    for (FsOp op : ignored) sweep(op, false);
  }
  std::printf("%d faults injected\n", faults);
  EXPECT_GT(faults, 500);
}

}  // namespace
}  // namespace quorvin::test
