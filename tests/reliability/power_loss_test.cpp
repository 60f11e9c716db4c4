// A run with backups that the power cuts at each of its calls in turn: what
// had not reached the disk is lost (the bytes of files not synced since they
// were written, and, as a second case, every change of names in a folder not
// synced since), and then a plain restore gives back every page.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/io_error.h"
#include "engine/parallel_run.h"
#include "engine/restore.h"
#include "engine/rewriter.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/same_bytes.h"
#include "tests/support/temp_dir.h"

#include <unistd.h>

namespace quorvin::test {
namespace {

// The pages and their content; TWO.HTM has a second name, TWIN.HTM.
const std::map<std::string, std::string>& pages() {
  static const std::map<std::string, std::string> pages = {
      {"INDEX.HTM", "<p>  one   two  </p>   \r\n  three  \r\n"},
      {"RO.HTM", "read   only  \r\n"},
      {"TWO.HTM", "two   names  \r\n"},
      {"SUB/A.HTM", "a   <b>  c  \n  d  "},
  };
  return pages;
}

void makeTree(RunEnv& env) {
  for (const auto& [name, content] : pages()) env.dir.write(name, content);
  env.dir.write("INDEX.HTM.bak", "an older backup");
  makeReadOnly(env.pathOf("RO.HTM"));
  ASSERT_EQ(::link(env.pathOf("TWO.HTM").c_str(), env.pathOf("TWIN.HTM").c_str()), 0);
  env.settings.KeepBackups = true;
  env.settings.MarkupMode = true;
  env.settings.ProcessProtected = true;
  env.walk.masks = {"*.HTM"};
  env.run.breakLinks = false;  // TWO.HTM is cleaned in place
}

// Runs the walk with the power cut at call cut (0: never); returns the
// calls the run made.
int runCut(RunEnv& env, unsigned jobs, int cut, bool namesLost) {
  FaultyFileSystem faulty;
  faulty.cutPowerAt(cut > 0 ? cut : 1 << 30);
  try {
    if (jobs == 0)
      clzml_(env.run, env.walking(true), env.dir.path());
    else
      cleanInParallel(env.run, env.walking(true), env.dir.path(), ParallelOptions{jobs, {}});
  } catch (const IoError&) {
  }
  env.backups.CloseBackupList();
  const int calls = faulty.allCalls();
  faulty.restartAfterPowerLoss(namesLost);
  return calls;
}

// How the run goes: the window's walk, a file at a time (0), or the command
// line's run of that many jobs, whose files are put in place in batches once
// the batch's records are on the disk.
class PowerLoss : public ::testing::TestWithParam<unsigned> {};

TEST_P(PowerLoss, ARestoreAfterThePowerWentAtAnyCallGivesBackEveryPage) {
  const unsigned jobs = GetParam();
  int calls = 0;
  {
    RunEnv env;
    makeTree(env);
    calls = runCut(env, jobs, 0, false);
    for (const auto& [name, content] : pages()) ASSERT_NE(readFile(env.pathOf(name)), content);
  }
  ASSERT_GT(calls, 50);
  int failed = 0;
  for (bool namesLost : {false, true}) {
    for (int cut = 1; cut <= calls; ++cut) {
      SCOPED_TRACE(testing::Message()
                   << "power cut at call " << cut << (namesLost ? ", names not synced lost" : ""));
      RunEnv env;
      makeTree(env);
      runCut(env, jobs, cut, namesLost);
      try {
        restoreBackups(env.state, false);
      } catch (const IoError& error) {
        // No list: the run listed nothing that reached the disk.
        EXPECT_EQ(error.code(), platform::err::kFileNotFound) << error.what();
      }
      for (const auto& [name, content] : pages()) {
        const ::testing::AssertionResult same = sameBytes(readFile(env.pathOf(name)), content);
        if (!same) {
          ++failed;
          ADD_FAILURE() << name << " not given back: " << same.message();
        }
      }
      EXPECT_EQ(readFile(env.pathOf("TWIN.HTM")), readFile(env.pathOf("TWO.HTM")));
      if (failed > 5) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerLoss, ::testing::Values(0u, 1u, 3u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return info.param == 0 ? std::string("WindowWalk")
                                                  : "Jobs" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace quorvin::test
