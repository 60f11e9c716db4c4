// quorvin-clean.exe as a Windows process: files in a folder tree, their
// attributes and backups, and bytes through the standard streams.
#include <gtest/gtest.h>
#include <windows.h>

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

TEST(Win32CleanExe, StandardStreamsCarryBytesUnchanged) {
  // Text mode would turn CR LF into LF and stop at 0x1A.
  const std::string input = std::string("a   b  \r\nc\x80  \0 d\r\n", 18);
  test::ProcessResult r = runProcess({QUORVIN_CLEAN_EXE, "-"}, input);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string("a b\r\nc\x80 \0 d\r\n", 13));
}

}  // namespace
}  // namespace quorvin
