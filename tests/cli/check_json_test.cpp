// --check changes nothing and tells by its exit status; --json prints one
// object a file and one of totals.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "tests/cli/cli_fixture.h"

namespace quorvin::test {
namespace {

using CheckJsonTest = CliTest;

struct Stamp {
  std::string bytes;
  int64_t mtimeNs;
  unsigned mode;
  bool operator==(const Stamp&) const = default;
};

std::map<std::string, Stamp> snapshot(const std::string& root) {
  std::map<std::string, Stamp> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    int64_t ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    out[e.path().string()] = {e.is_regular_file() ? readFile(e.path().string()) : "", ns,
                              static_cast<unsigned>(st.st_mode)};
  }
  return out;
}

TEST_F(CheckJsonTest, CheckTouchesNothingAndExitsOneWhenAFileWouldChange) {
  std::string dirty = write("a.htm", "a   b  \r\n");
  std::string clean = write("b.htm", "ok\r\n");
  std::string ro = write("sub/c.htm", "c  \r\n");
  makeReadOnly(ro);
  write("sub/d.htm.bak", "older backup");
  auto before = snapshot(root());

  ProcessResult r = run({"--check", "."});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, dirty + ": 9 -> 5 bytes\n" + ro + ": 5 -> 3 bytes\n2 files would change\n");
  EXPECT_EQ(snapshot(root()), before);
  EXPECT_FALSE(exists(listPath()));

  ProcessResult skip = run({"--check", "--skip-protected", "sub"});
  EXPECT_EQ(skip.exitCode, 0) << skip.err;
  EXPECT_EQ(linesOf(skip.out).back(), "no file would change");
  EXPECT_EQ(linesOf(skip.out).front(), ro);

  ASSERT_EQ(run({"."}).exitCode, 0);
  ProcessResult after = run({"--check", "--no-subfolders", "."});
  EXPECT_EQ(after.exitCode, 0);
  EXPECT_EQ(after.out, "no file would change\n");
  EXPECT_EQ(run({"--check", "-q", "sub"}).out, "");
}

TEST_F(CheckJsonTest, JsonHasOneObjectAFileAndTotals) {
  std::string dirty = write("a.htm", "a   b  \r\n");
  std::string same = write("b.htm", "ok\r\n");
  std::string ro = write("c.htm", "c\r\n");
  makeReadOnly(ro);
  std::string odd = write("d\xE9 \"q\".htm", "d\r\n");  // not UTF-8
  std::string utf8 = write("\xE4\xB8\xAD.htm", "z  \r\n");
  ProcessResult r = run({"--json", "--skip-protected", "--no-backup", "."});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "{\"path\":\"" + dirty +
                          "\",\"status\":\"cleaned\",\"bytes_before\":9,\"bytes_after\":5}");
  EXPECT_EQ(lines[1], "{\"path\":\"" + same +
                          "\",\"status\":\"unchanged\",\"bytes_before\":4,\"bytes_after\":4}");
  EXPECT_EQ(lines[2].rfind("{\"path\":\"" + ro + "\",\"status\":\"passed-over\",\"reason\":\"", 0),
            0u)
      << lines[2];
  std::string hex;
  for (unsigned char c : odd) {
    const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  EXPECT_EQ(lines[3], "{\"path\":\"" + root() + "/d\\u00e9 \\\"q\\\".htm\",\"path_bytes\":\"" +
                          hex +
                          "\",\"status\":\"unchanged\",\"bytes_before\":3,\"bytes_after\":3}");
  EXPECT_EQ(lines[4], "{\"path\":\"" + utf8 +
                          "\",\"status\":\"cleaned\",\"bytes_before\":5,\"bytes_after\":3}");
  EXPECT_EQ(lines[5],
            "{\"totals\":{\"files\":5,\"cleaned\":2,\"unchanged\":2,\"passed_over\":1,\"failed\":0,"
            "\"bytes_before\":21,\"bytes_after\":15,\"label\":\"15/21 (71%)\",\"check\":false}}");

  ProcessResult check = run({"--json", "--check", "--mask", "c.htm", "."});
  EXPECT_EQ(check.exitCode, 0);
  EXPECT_EQ(
      linesOf(check.out).front(),
      "{\"path\":\"" + ro + "\",\"status\":\"unchanged\",\"bytes_before\":3,\"bytes_after\":3}");
}

TEST_F(CheckJsonTest, JsonTellsTheFailedFile) {
  std::string scratch = write("QUORVIN2.TMP", "x\r\n");
  ProcessResult r = run({"--json", "-j", "1", "--mask", "*.TMP", "."});
  EXPECT_EQ(r.exitCode, 3);
  std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].rfind(
                "{\"path\":\"" + scratch + "\",\"status\":\"failed\",\"reason\":\"I/O error 32", 0),
            0u)
      << lines[0];
  EXPECT_NE(lines[1].find("\"failed\":1"), std::string::npos);
}

}  // namespace
}  // namespace quorvin::test
