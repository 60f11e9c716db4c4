// quorvin-clean.exe --restore killed at random moments over read-only pages:
// the attributes cleared for each replace are in the journal first, so that
// the next --restore puts them back, and every page ends as it was, read-only.
#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/same_bytes.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::readFile;
using test::runProcess;
using test::sameBytes;
using test::TempDir;

// Starts quorvin-clean.exe with args and ends it with TerminateProcess after
// delayMs; true when it was still going then.
bool killAfter(const std::string& args, DWORD delayMs) {
  std::string line = std::string("\"") + QUORVIN_CLEAN_EXE + "\" " + args;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  const bool going = WaitForSingleObject(process.hProcess, delayMs) == WAIT_TIMEOUT;
  if (going) TerminateProcess(process.hProcess, 9);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  return going;
}

TEST(Win32KilledRestore, EveryReadOnlyPageIsReadOnlyAgainAfterTheNextRestore) {
  TempDir dir;
  const std::string old = "<p>  a   b  </p>  \r\n";
  std::vector<std::string> pages;
  for (int i = 0; i < 80; ++i) pages.push_back(dir / ("P" + std::to_string(i) + ".HTM"));
  auto writePages = [&] {
    for (const std::string& page : pages) {
      SetFileAttributesA(page.c_str(), FILE_ATTRIBUTE_NORMAL);
      test::writeFile(page, old);
      ASSERT_TRUE(SetFileAttributesA(page.c_str(), FILE_ATTRIBUTE_READONLY));
    }
  };
  auto clean = [&] {
    const test::ProcessResult r = runProcess({QUORVIN_CLEAN_EXE, "-q", "-j", "1", dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  };
  auto restoredAsBefore = [&](const std::string& after) {
    const test::ProcessResult r = runProcess({QUORVIN_CLEAN_EXE, "--restore"});
    EXPECT_EQ(r.exitCode, 0) << after << "\n" << r.out << r.err;
    for (const std::string& page : pages) {
      EXPECT_TRUE(sameBytes(readFile(page), old)) << page << " (" << after << ")";
      EXPECT_TRUE(GetFileAttributesA(page.c_str()) & FILE_ATTRIBUTE_READONLY)
          << page << " lost read-only (" << after << ")";
      EXPECT_EQ(GetFileAttributesA((page + ".bak").c_str()), INVALID_FILE_ATTRIBUTES)
          << page << ".bak left (" << after << ")";
    }
  };

  writePages();
  clean();
  const DWORD start = GetTickCount();
  restoredAsBefore("a whole restore");
  const DWORD span = GetTickCount() - start;
  std::mt19937 rng(10);
  int kills = 0;
  for (int attempt = 0; attempt < 20 && kills < 6; ++attempt) {
    writePages();
    clean();
    if (killAfter("--restore", static_cast<DWORD>(rng() % (span + 1)))) ++kills;
    restoredAsBefore("kill " + std::to_string(kills));
    if (HasFailure()) return;
  }
  EXPECT_GE(kills, 3);
}

}  // namespace
}  // namespace quorvin
