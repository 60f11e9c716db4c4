#include "platform/paths.h"

#include <gtest/gtest.h>

namespace quorvin::platform {
namespace {

// The '/' spelling; tests/windows/paths_test.cpp has the '\\' one.
#ifndef _WIN32
TEST(PathsTest, JoinAddsOneSeparator) {
  EXPECT_EQ(joinPath("/web", "a.htm"), "/web/a.htm");
  EXPECT_EQ(joinPath("/web/", "a.htm"), "/web/a.htm");
  EXPECT_EQ(joinPath("/", "a.htm"), "/a.htm");
  EXPECT_EQ(joinPath("", "a.htm"), "a.htm");
  EXPECT_EQ(withTrailingSeparator("/web"), "/web/");
  EXPECT_EQ(withTrailingSeparator("/web/"), "/web/");
  EXPECT_EQ(withTrailingSeparator("/"), "/");
}

TEST(PathsTest, BaseNameAndParent) {
  struct Case {
    const char* path;
    const char* base;
    const char* parent;
  };
  const Case cases[] = {
      {"/web/sub/a.htm", "a.htm", "/web/sub"}, {"/a.htm", "a.htm", "/"}, {"a.htm", "a.htm", ""},
      {"sub/a.htm", "a.htm", "sub"},           {"/web/", "", "/web"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
    EXPECT_EQ(parentFolder(c.path), c.parent) << c.path;
  }
}
#endif

TEST(WildcardTest, Masks) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.HTM", "index.htm", true},
      {"*.HTM", "INDEX.HTML", false},
      {"*.HTM", "a.htm.bak", false},
      {"*.HTM", ".htm", true},
      {"*.htm", "PAGE.HTM", true},
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*.*", ".", true},
      {"*", "", true},
      {"README.*", "readme", true},
      {"README.*", "readme.txt", true},
      {"README.*", "readmex", false},
      {"?.htm", "a.htm", true},
      {"?.htm", "ab.htm", false},
      {"?.htm", ".htm", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a.ht?", "a.htm", true},
      {"a.ht?", "a.ht", false},  // a '?' at the end takes one character too
      {"?", "", false},
      {"?", "x", true},
      {"*?", "", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "xxaxxbxxa", false},
      {"*.TXT", "notes.txt.txt", true},
      {"**x", "abx", true},
      {"", "", true},
      {"", "a", false},
      {"\xC4\xE3.htm", "\xC4\xE3.HTM", true},  // high bytes compare exactly
      {"\xE4.htm", "\xC4.htm", false},
      {"QUORVIN2.TMP", "quorvin2.tmp", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcardMatch(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
  }
}

}  // namespace
}  // namespace quorvin::platform
