// quorvin-clean -j 8 with backups killed with SIGKILL at random moments:
// the backup list names every backup the run made, so --restore then puts
// every file back as it was before the run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/places.h"
#include "tests/reliability/reliability_support.h"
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

// Runs quorvin-clean with its output thrown away; kills it after delay
// unless delay is negative. True when the kill ended it.
bool runKilled(const std::vector<std::string>& args, std::chrono::microseconds delay) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* null = std::freopen("/dev/null", "w", stdout);
    if (null) ::dup2(STDOUT_FILENO, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(UndoAfterKill, RestoreAfterASigkillOfAnEightJobRunPutsEveryFileBack) {
  const std::map<std::string, std::string> pages = makePages();
  TempDir dir;
  const std::vector<std::string> clean = {QUORVIN_CLEAN_EXE, "-q", "-j", "8", dir.path()};

  // A whole run gives the span over which the kills are spread.
  writePages(dir, pages);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(runKilled(clean, std::chrono::microseconds(-1)));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_EQ(runProcess({QUORVIN_CLEAN_EXE, "--restore"}).exitCode, 0);

  std::mt19937 rng(99);
  int kills = 0;
  int undone = 0;  // kills after which --restore had files to put back
  for (int attempt = 0; attempt < 60 && kills < 10; ++attempt) {
    writePages(dir, pages);
    if (!runKilled(clean, std::chrono::microseconds(rng() % (span.count() * 3 / 4 + 1)))) continue;
    ++kills;
    const ProcessResult restored = runProcess({QUORVIN_CLEAN_EXE, "--restore"});
    EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
    const std::string summary =
        restored.out.substr(restored.out.rfind('\n', restored.out.size() - 2) + 1);
    if (summary.rfind("Restored ", 0) == 0 && summary.rfind("Restored 0 ", 0) != 0) ++undone;

    for (const auto& [rel, content] : filesUnder(dir.path())) {
      const auto page = pages.find(rel);
      if (page != pages.end()) {
        EXPECT_TRUE(content == page->second) << rel << " not put back (kill " << kills << ")";
      } else {
        // Only the scratch files of the killed jobs may stay, for the next run to clear.
        EXPECT_TRUE(isScratchName(stdfs::path(rel).filename().string()))
            << rel << " left (kill " << kills << ")";
      }
    }
    if (HasFailure()) return;
  }
  // The marks of the killed runs went with the next run's first backup.
  size_t marks = 0;
  for (const auto& entry : stdfs::directory_iterator(platform::windowsFolder()))
    if (entry.path().extension() == ".run") ++marks;
  EXPECT_LE(marks, 1u);
  EXPECT_EQ(kills, 10);
  EXPECT_GE(undone, 5) << "most kills should land after the first backup";
  std::printf("%d kills, %d of them undone by --restore\n", kills, undone);
}

}  // namespace
}  // namespace quorvin::test
