// quorvin-clean.exe as a Windows process: files in a folder tree, their
// attributes and backups, and bytes through the standard streams.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/attribute_journal.h"
#include "platform/paths.h"
#include "platform/places.h"
#include "tests/support/temp_dir.h"

namespace quorvin {
namespace {

using test::readFile;
using test::runProcess;
using test::TempDir;

TEST(Win32CleanExe, CleansTheTreeKeepsBackupsAndPutsAttributesBack) {
  TempDir dir;
  const std::string page = dir.write("A.HTM", "<p  class=\"x\">a   b  \r\nc  d\n");
  const std::string sub = dir.write("sub\\b.htm", "x    y\r\n");
  const std::string other = dir.write("notes.txt", "keep    me  \r\n");
  ASSERT_TRUE(SetFileAttributesA(sub.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // Wine reports the archive bit as well; whatever the word, it comes back.
  const DWORD protectedWord = GetFileAttributesA(sub.c_str());
  ASSERT_EQ(protectedWord & 3u, 3u);

  test::ProcessResult r = runProcess({QUORVIN_CLEAN_EXE, dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(readFile(page), "<p  class=\"x\">a b\r\nc d\n\r\n");
  EXPECT_EQ(readFile(page + ".bak"), "<p  class=\"x\">a   b  \r\nc  d\n");
  EXPECT_EQ(readFile(sub), "x y\r\n");
  EXPECT_EQ(GetFileAttributesA(sub.c_str()), protectedWord);
  EXPECT_EQ(readFile(other), "keep    me  \r\n");
  EXPECT_EQ(GetFileAttributesA((dir / "QUORVIN2.TMP").c_str()), INVALID_FILE_ATTRIBUTES);
  // The paths it prints are Windows paths.
  EXPECT_NE(r.out.find(dir.path() + "\\A.HTM"), std::string::npos) << r.out;
}

// A read-only page with a second name, given a new file by --break-links:
// the old file, which the other name still holds, keeps read-only too, with
// or without a backup, and a restore gives the page its old file back.
TEST(Win32CleanExe, BreakingLinksLeavesTheOtherNameReadOnly) {
  for (const bool backups : {true, false}) {
    SCOPED_TRACE(backups ? "backups" : "no backups");
    TempDir dir;
    const std::string old = "a   b  \r\n";
    const std::string page = dir.write("A.HTM", old);
    const std::string other = dir / "other.txt";
    ASSERT_TRUE(CreateHardLinkA(other.c_str(), page.c_str(), nullptr));
    ASSERT_TRUE(SetFileAttributesA(page.c_str(), FILE_ATTRIBUTE_READONLY));
    const DWORD word = GetFileAttributesA(page.c_str());

    std::vector<std::string> args = {QUORVIN_CLEAN_EXE, "--break-links", "-j", "1"};
    if (!backups) args.push_back("--no-backup");
    args.push_back(dir.path());
    test::ProcessResult r = runProcess(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(readFile(page), "a b\r\n");
    EXPECT_EQ(GetFileAttributesA(page.c_str()), word);
    EXPECT_EQ(readFile(other), old);
    EXPECT_EQ(GetFileAttributesA(other.c_str()), word);
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir / "QUORVIN2*").c_str(), &found);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << found.cFileName << " left";
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    if (!backups) continue;

    r = runProcess({QUORVIN_CLEAN_EXE, "--restore"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(readFile(page), old);
    EXPECT_EQ(GetFileAttributesA(page.c_str()), word);
    EXPECT_EQ(GetFileAttributesA(other.c_str()), word);
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    for (auto [path, info] : {std::pair{&page, &a}, std::pair{&other, &b}}) {
      HANDLE file = CreateFileA(path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      GetFileInformationByHandle(file, info);
      CloseHandle(file);
    }
    EXPECT_EQ(a.nFileIndexLow, b.nFileIndexLow) << "the two names are no longer one file";
    EXPECT_EQ(a.nFileIndexHigh, b.nFileIndexHigh);
  }
}

// Operands that overlap (C:\w\y and C:\w\y\sub; a file in it, then the
// folder spelled another way): the volume and file index of each folder
// decide, so every file is cleaned and told once and one --restore gives
// every byte back, with one job or four, by either rules.
TEST(Win32CleanExe, OverlappingOperandsCleanEachFileOnce) {
  TempDir dir;
  const std::string page = "<p>a   b</p>  \r\n";
  const std::vector<std::string> operandSets[] = {
      {dir.path() + "\\y", dir.path() + "\\y\\sub"},
      {dir.path() + "\\y\\sub\\p1.htm", dir.path() + "/y/sub/../."},
  };
  for (const std::vector<std::string>& operands : operandSets) {
    for (const char* rules : {"", "--like-window"}) {
      for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(operands.back() + " " + rules + " -j " + jobs);
        const std::string a = dir.write("y\\a.htm", page);
        const std::string p1 = dir.write("y\\sub\\p1.htm", page);
        std::vector<std::string> args = {QUORVIN_CLEAN_EXE, "-j", jobs};
        if (*rules) args.push_back(rules);
        args.insert(args.end(), operands.begin(), operands.end());
        const test::ProcessResult r = runProcess(args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        const std::string told = "\\p1.htm\n";
        const size_t at = r.out.find(told);
        EXPECT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(told, at + 1), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("  "), std::string::npos) << r.out;
        EXPECT_TRUE(r.out.ends_with("24/32 (75%)\n")) << r.out;
        EXPECT_EQ(readFile(p1), "<p>a b</p>\r\n");

        const test::ProcessResult undo = runProcess({QUORVIN_CLEAN_EXE, "--restore"});
        EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
        EXPECT_EQ(readFile(a), page);
        EXPECT_EQ(readFile(p1), page);
        EXPECT_EQ(GetFileAttributesA((p1 + ".bak").c_str()), INVALID_FILE_ATTRIBUTES);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// Windows replaces a page by moving the old file aside, its name held, and
// then giving the cleaned file the free name. A run killed between the two
// left the name free, and the next run deleted the old file as a dead
// run's leftover: without backups the page was gone for good.
TEST(Win32CleanExe, APageADeadRunMovedAsideGetsItsNameBack) {
  TempDir dir;
  const std::string page = dir / "A.HTM";
  const std::string aside = dir.write("QUORVIN2.3999999999-ABCDEF.0.OLD.TMP", "a   b  \r\n");
  const std::string other = dir.write("B.HTM", "c   d  \r\n");
  {
    // The journal of the run that died: process 3999999999, which no process is.
    AttributeJournal dead(platform::withTrailingSeparator(platform::windowsFolder()),
                          "3999999999-ABCDEF");
    dead.recordMovedAside(page, aside);
  }
  test::ProcessResult r = runProcess({QUORVIN_CLEAN_EXE, "--no-backup", dir.path()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_TRUE(test::exists(page)) << r.out;
  EXPECT_EQ(readFile(page), "a b\r\n");
  EXPECT_EQ(readFile(other), "c d\r\n");
  EXPECT_FALSE(test::exists(aside));
}

TEST(Win32CleanExe, StandardStreamsCarryBytesUnchanged) {
  // Text mode would turn CR LF into LF and stop at 0x1A.
  const std::string input = std::string("a   b  \r\nc\x80  \0 d\r\n", 18);
  test::ProcessResult r = runProcess({QUORVIN_CLEAN_EXE, "-"}, input);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string("a b\r\nc\x80 \0 d\r\n", 13));
}

}  // namespace
}  // namespace quorvin
