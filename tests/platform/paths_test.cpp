#include "platform/paths.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/names.h"
#include "platform/wildcard.h"

namespace quorvin::platform {
namespace {

// The '/' spelling; tests/windows/paths_test.cpp has the '\\' one.
#ifndef _WIN32
TEST(PathsTest, JoinAddsOneSeparator) {
  EXPECT_EQ(joinPath("/web", "a.htm"), "/web/a.htm");
  EXPECT_EQ(joinPath("/web/", "a.htm"), "/web/a.htm");
  EXPECT_EQ(joinPath("/", "a.htm"), "/a.htm");
  // An empty folder adds no separator; "/a.htm" would turn a relative name into one at the root.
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
  // The root keeps its '/' as a parent, and a bare name has an empty parent. A path that ends in a
  // separator has an empty base name, so "/web/" splits into "/web" and "".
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
  // A mask must cover the whole name, so "*.HTM" refuses "a.htm.bak". A final ".*" may also stand
  // for nothing: "README.*" takes "readme" but not "readmex". A '*' must be able to give way and
  // try again: for "notes.txt.txt" it has to take in the first ".txt" before the rest fits. Case
  // is ignored for ASCII letters alone.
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

// What Windows makes of a name, the same answer on every system.
TEST(WindowsNameTest, ReservedAndUnopenableNamesHaveTheirReason) {
  const char* device = kReservedDeviceName;
  const char* unopenable = kNameWindowsCannotOpen;
  struct Case {
    const char* name;
    const char* problem;
  };
  // The device check takes the part before the first dot, without its trailing spaces and in any
  // case: "prn  .htm" gives "prn". COM and LPT need exactly one digit after them, so COM10 is an
  // ordinary name. The device reason comes first: "CON." also ends in a dot but is reported as a
  // device. "." and ".." are exempt from the rule on final dots.
  const Case cases[] = {
      {"CON", device},
      {"con.htm", device},
      {"Aux.Html", device},
      {"NUL.tar.gz", device},
      {"prn  .htm", device},
      {"COM0.htm", device},
      {"com9", device},
      {"LPT5.x", device},
      {"COM\xC2\xB9.htm", device},  // COM and a superscript one
      {"CONIN$", device},
      {"conout$.txt", device},
      {"CON.", device},
      {"COM10.htm", nullptr},
      {"LPT.htm", nullptr},
      {"CONSOLE.htm", nullptr},
      {"xCON.htm", nullptr},
      {" CON.htm", nullptr},
      {"COM\xC2\xB4.htm", nullptr},
      {"page.htm.", unopenable},
      {"page.htm ", unopenable},
      {"...", unopenable},
      {"q?.htm", unopenable},
      {"a*b", unopenable},
      {"a<b>c", unopenable},
      {"d\"q", unopenable},
      {"p|q", unopenable},
      {"c:d", unopenable},
      {"tab\there", unopenable},
      {"\x7F.htm", nullptr},
      {"\xE4\xB8\xAD.htm", nullptr},
      {".htaccess", nullptr},
      {"a b.htm", nullptr},
      {".", nullptr},
      {"..", nullptr},
  };
  for (const Case& c : cases) {
    // Null means that nothing is wrong with the name; both sides turn it into "(none)" to compare
    // as text.
    const char* got = windowsNameProblem(c.name);
    EXPECT_STREQ(got ? got : "(none)", c.problem ? c.problem : "(none)") << c.name;
  }
#ifdef _WIN32
  // nameProblem answers for the system it runs on, unlike windowsNameProblem.
  EXPECT_STREQ(nameProblem("nul.htm"), device);
#else
  EXPECT_EQ(nameProblem("nul.htm"), nullptr);  // an ordinary name on POSIX
#endif
}

}  // namespace
}  // namespace quorvin::platform
