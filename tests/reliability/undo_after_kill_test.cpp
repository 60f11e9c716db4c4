// quorvin-clean -j 8 with backups killed with SIGKILL at random moments:
// the backup list names every backup the run made, so --restore then puts
// every file back as it was before the run.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/backup_list.h"
#include "engine/rewriter.h"
#include "platform/places.h"
#include "tests/engine/run_fixture.h"
#include "tests/reliability/killed_run.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {
namespace {

namespace stdfs = std::filesystem;

// 400 pages of a few kilobytes in eight folders, each with runs of spaces.
std::map<std::string, std::string> makePages() {
  std::mt19937 rng(1234);
  std::map<std::string, std::string> pages;
  for (int i = 0; i < 400; ++i) {
    std::string content;
    const size_t lines = 20 + rng() % 200;
    for (size_t l = 0; l < lines; ++l)
      content +=
          "<p  class=x>  line " + std::to_string(l) + "   of  " + std::to_string(i) + "  \r\n";
    pages["f" + std::to_string(i % 8) + "/page" + std::to_string(i) + ".htm"] = std::move(content);
  }
  return pages;
}

void writePages(const TempDir& dir, const std::map<std::string, std::string>& pages) {
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(dir.path())) stdfs::remove_all(entry, ec);
  for (const auto& [rel, content] : pages) dir.write(rel, content);
}

// The number --restore's last line gives as restored ("Restored N files,
// ..."), 0 for "Nothing to restore".
size_t restoredCount(const std::string& out) {
  const std::string summary = out.substr(out.rfind('\n', out.size() - 2) + 1);
  if (summary.rfind("Restored ", 0) != 0) return 0;
  return std::stoul(summary.substr(9));
}

TEST(UndoAfterKill, RestoreAfterASigkillOfAnEightJobRunPutsEveryFileBack) {
  const std::map<std::string, std::string> pages = makePages();
  TempDir dir;
  const std::vector<std::string> clean = {QUORVIN_CLEAN_EXE, "-q", "-j", "8", dir.path()};

  // Every run, killed or whole, is undone before the pages are written
  // again, so that the list never names backups the test deleted: --restore
  // puts every page back and leaves only the killed jobs' scratch files (for
  // the next run to clear). A kill before the run's first backup leaves the
  // list as the last restore left it, naming nothing. Returns how many
  // files --restore put back.
  auto undo = [&](const std::string& after) -> size_t {
    const ProcessResult restored = runProcess({QUORVIN_CLEAN_EXE, "--restore"});
    EXPECT_EQ(restored.exitCode, 0) << after << "\n" << restored.out << restored.err;
    const std::map<std::string, std::string> undone = filesUnder(dir.path());
    for (const auto& [rel, content] : pages)
      EXPECT_TRUE(undone.count(rel)) << rel << " missing (" << after << ")";
    for (const auto& [rel, content] : undone) {
      const auto page = pages.find(rel);
      if (page != pages.end()) {
        EXPECT_TRUE(content == page->second) << rel << " not put back (" << after << ")";
      } else {
        EXPECT_TRUE(isScratchName(stdfs::path(rel).filename().string()))
            << rel << " left (" << after << ")";
      }
    }
    return restoredCount(restored.out);
  };

  // A whole run gives the span over which the kills are spread.
  writePages(dir, pages);
  const KilledRun whole = runAndKill(clean, std::chrono::microseconds(-1));
  ASSERT_FALSE(whole.killed);
  std::chrono::microseconds span = whole.took;
  EXPECT_EQ(undo("the whole run"), pages.size());
  if (HasFailure()) return;

  std::mt19937 rng(99);
  int kills = 0;
  int undone = 0;  // kills after which --restore had files to put back
  const int kKills = timesHere(10, 4);
  for (int attempt = 0; attempt < 6 * kKills && kills < kKills; ++attempt) {
    writePages(dir, pages);
    const std::chrono::microseconds delay(rng() % (span.count() * 3 / 4 + 1));
    const KilledRun run = runAndKill(clean, delay);
    if (run.killed) {
      ++kills;
      if (undo("kill " + std::to_string(kills)) > 0) ++undone;
    } else {
      // The run ended before the kill (a first run slowed by load gives too
      // long a span): later kills are spread over this run's time instead.
      span = std::min(span, run.took);
      EXPECT_EQ(undo("a run the kill came too late for"), pages.size());
    }
    if (HasFailure()) return;
  }
  EXPECT_EQ(kills, kKills);
  EXPECT_GE(undone, kKills / 2) << "most kills should land after the first backup";

  // A whole run's first backup takes the marks of the killed runs, and its
  // own goes at its end.
  writePages(dir, pages);
  ASSERT_FALSE(runAndKill(clean, std::chrono::microseconds(-1)).killed);
  EXPECT_EQ(undo("the last whole run"), pages.size());
  size_t marks = 0;
  for (const auto& entry : stdfs::directory_iterator(platform::windowsFolder()))
    if (entry.path().extension() == ".run") ++marks;
  EXPECT_EQ(marks, 0u);
  std::printf("%d kills, %d of them undone by --restore\n", kills, undone);
}

// What a kill finds at the moment each backup takes its name: the list on
// the disk names that backup, and from the run's first backup on no record
// of the run before, whose list the run replaces.
TEST(UndoAfterKill, EachBackupIsListedAndTheRunBeforeIsNotWhenTheBackupTakesItsName) {
  RunEnv env;
  env.settings.KeepBackups = true;
  env.dir.write("OLD.HTM", "old  \r\n");
  env.clean("OLD.HTM");
  ASSERT_EQ(env.listedBackups().size(), 1u);

  const std::vector<std::string> names = {"A.HTM", "B.HTM", "C.HTM"};
  for (const std::string& name : names) env.dir.write(name, name + "  \r\n");
  const std::string list = env.state.WindowsFolder + BackupList::kFileName;
  std::map<std::string, std::vector<std::string>> listedAtBackup;
  {
    FaultyFileSystem faulty;
    faulty.observe([&](FsOp op, const std::string&, const std::string& to) {
      if ((op != FsOp::kHardLink && op != FsOp::kRename) || !to.ends_with(kBackupSuffix)) return;
      std::vector<std::string>& listed = listedAtBackup[stdfs::path(to).filename().string()];
      for (const ListLine& line : parseListText(readFile(list)).lines)
        listed.push_back(stdfs::path(line.record.backup).filename().string());
    });
    env.backups.OpenBackupList();
    for (const std::string& name : names) env.clean(name);
  }
  std::vector<std::string> expected;
  for (const std::string& name : names) {
    const std::string backup = name + kBackupSuffix;
    expected.push_back(name + kBackupListSuffix);
    ASSERT_EQ(listedAtBackup.count(backup), 1u) << backup << " was never made";
    EXPECT_EQ(listedAtBackup[backup], expected) << "when " << backup << " took its name";
  }
}

}  // namespace
}  // namespace quorvin::test
