// Path spelling with the Windows separator, drive roots included.
#include <gtest/gtest.h>

#include "platform/paths.h"

namespace quorvin::platform {
namespace {

TEST(Win32Paths, JoinAddsOneBackslash) {
  EXPECT_EQ(joinPath("C:\\web", "a.htm"), "C:\\web\\a.htm");
  EXPECT_EQ(joinPath("C:\\web\\", "a.htm"), "C:\\web\\a.htm");
  EXPECT_EQ(joinPath("C:\\", "a.htm"), "C:\\a.htm");
  EXPECT_EQ(joinPath("", "a.htm"), "a.htm");
  EXPECT_EQ(withTrailingSeparator("C:\\WINDOWS"), "C:\\WINDOWS\\");
  EXPECT_EQ(withTrailingSeparator("C:\\"), "C:\\");
  EXPECT_EQ(withTrailingSeparator("C:\\www\\"), "C:\\www\\");
}

TEST(Win32Paths, BaseNameAndParent) {
  struct Case {
    const char* path;
    const char* base;
    const char* parent;
  };
  // A root keeps its backslash as parent, since "C:" alone would mean the current folder of that
  // drive. A trailing separator gives an empty base name, and the parent is the path without it.
  const Case cases[] = {
      {"C:\\web\\sub\\a.htm", "a.htm", "C:\\web\\sub"},
      {"C:\\a.htm", "a.htm", "C:\\"},
      {"\\a.htm", "a.htm", "\\"},
      {"a.htm", "a.htm", ""},
      {"C:\\web\\", "", "C:\\web"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
    EXPECT_EQ(parentFolder(c.path), c.parent) << c.path;
  }
}

TEST(Win32Paths, PlainPathDropsTheLongFormOfADriveOrAShare) {
  struct Case {
    const char* path;
    const char* plain;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\w\\y", "C:\\w\\y"},
      {"\\\\.\\c:\\w", "c:\\w"},
      {"\\??\\C:\\", "C:\\"},
      {"\\\\?\\UNC\\server\\share\\a", "\\\\server\\share\\a"},
      {"\\\\?\\unc\\server\\share", "\\\\server\\share"},
      // Devices and volumes have no plain spelling.
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      {"\\\\.\\C:", "\\\\.\\C:"},
      {"\\\\?\\Volume{1}\\a", "\\\\?\\Volume{1}\\a"},
      {"C:\\w", "C:\\w"},
  };
  for (const Case& c : cases) EXPECT_EQ(plainPath(c.path), c.plain) << c.path;
}

}  // namespace
}  // namespace quorvin::platform
