// --check changes nothing and tells by its exit status; --json prints one
// object a file and one of totals.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "tests/cli/cli_fixture.h"

namespace quorvin::test {
namespace {

using CheckJsonTest = CliTest;

// What one entry looked like at a moment: content, modification time and mode. The defaulted
// comparison takes in all three, so a file rewritten with the very same bytes still differs
// through its time.
struct Stamp {
  std::string bytes;
  int64_t mtimeNs;
  unsigned mode;
  bool operator==(const Stamp&) const = default;
};

// Maps every entry below root, but not root itself, by its path. The order of the directory walk
// therefore does not matter, and a file added or removed makes two snapshots unequal just as a
// changed one does.
std::map<std::string, Stamp> snapshot(const std::string& root) {
  std::map<std::string, Stamp> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
#ifdef _WIN32
    // The attribute word stands for the mode: read-only is what a run could change.
    const int64_t ns = std::filesystem::last_write_time(e.path()).time_since_epoch().count();
    uint32_t mode = 0;
    platform::fs().getAttributes(e.path().string(), &mode);
#else
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    // The LL factor keeps the product in 64 bits even where time_t is narrower.
    int64_t ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    const unsigned mode = static_cast<unsigned>(st.st_mode);
#endif
    // Folders have no bytes to read and get an empty string; their time and mode still count.
    out[e.path().string()] = {e.is_regular_file() ? readFile(e.path().string()) : "", ns, mode};
  }
  return out;
}

// A path as a JSON string holds it: a backslash (the Windows separator) doubled.
std::string json(const std::string& path) {
  std::string out;
  for (char c : path) {
    // Only the backslash is handled. A name with a quote or a byte outside UTF-8 needs its JSON
    // form spelled out by the test.
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

TEST_F(CheckJsonTest, CheckTouchesNothingAndExitsOneWhenAFileWouldChange) {
  std::string dirty = write("a.htm", "a   b  \r\n");
  std::string clean = write("b.htm", "ok\r\n");
  std::string ro = write("sub/c.htm", "c  \r\n");
  makeReadOnly(ro);
  write("sub/d.htm.bak", "older backup");
  // Taken after makeReadOnly, so that the read-only mode is part of what must stay the same.
  auto before = snapshot(root());

  ProcessResult r = run({"--check", root()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // "a   b  \r\n" is 9 bytes and becomes "a b\r\n", 5 bytes. The read-only file counts as well,
  // while b.htm, already clean, is not listed.
  EXPECT_EQ(r.out, dirty + ": 9 -> 5 bytes\n" + ro + ": 5 -> 3 bytes\n2 files would change\n");
  EXPECT_EQ(snapshot(root()), before);
  EXPECT_FALSE(exists(listPath()));

  // Passing over the read-only file leaves nothing to change, hence status 0, yet its path is
  // still printed first.
  ProcessResult skip = run({"--check", "--skip-protected", at("sub")});
  EXPECT_EQ(skip.exitCode, 0) << skip.err;
  EXPECT_EQ(linesOf(skip.out).back(), "no file would change");
  EXPECT_EQ(linesOf(skip.out).front(), ro);

  ASSERT_EQ(run({root()}).exitCode, 0);
  ProcessResult after = run({"--check", "--no-subfolders", root()});
  EXPECT_EQ(after.exitCode, 0);
  EXPECT_EQ(after.out, "no file would change\n");
  EXPECT_EQ(run({"--check", "-q", "sub"}).out, "");
}

// The exit status and the last line follow the count of files that would
// change, one of them included; files that stay as they are count for nothing.
TEST_F(CheckJsonTest, CheckExitStatusFollowsTheCountOfChangedFiles) {
  struct Row {
    int dirty;
    int exitCode;
    const char* last;
  };
  // Each row has its own folder, n0 to n2, so no row sees another's files. Status 1 means "some",
  // not the number: one and two files both give it.
  for (const Row& row : {Row{0, 0, "no file would change"}, Row{1, 1, "1 file would change"},
                         Row{2, 1, "2 files would change"}}) {
    const std::string folder = "n" + std::to_string(row.dirty);
    write(folder + "/clean.htm", "ok\r\n");
    for (int k = 0; k < row.dirty; ++k)
      write(folder + "/dirty" + std::to_string(k) + ".htm", "a  b \r\n");
    ProcessResult r = run({"--check", "--like-window", at(folder)});
    EXPECT_EQ(r.exitCode, row.exitCode) << row.dirty << ": " << r.err;
    // back() on an empty vector is undefined, so an empty output has to stop the test here.
    ASSERT_FALSE(linesOf(r.out).empty()) << row.dirty;
    EXPECT_EQ(linesOf(r.out).back(), row.last) << row.dirty;
  }
}

TEST_F(CheckJsonTest, JsonHasOneObjectAFileAndTotals) {
  std::string dirty = write("a.htm", "a   b  \r\n");
  std::string same = write("b.htm", "ok\r\n");
  std::string ro = write("c.htm", "c\r\n");
  makeReadOnly(ro);
#ifdef _WIN32
  // Windows names cannot hold '"', and the program spells every name in
  // UTF-8: the path as it is, no path_bytes.
  std::string odd = write("d\xC3\xA9 'q'.htm", "d\r\n");
  const std::string oddJson = "d\xC3\xA9 'q'.htm";
  const bool exactBytes = false;
#else
  std::string odd = write("d\xE9 \"q\".htm", "d\r\n");  // not UTF-8
  const std::string oddJson = "d\\u00e9 \\\"q\\\".htm";
  const bool exactBytes = true;
#endif
  std::string utf8 = write("\xE4\xB8\xAD.htm", "z  \r\n");
  ProcessResult r = run({"--json", "--skip-protected", "--no-backup", root()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = linesOf(r.out);
  // Five files and the totals; the assertion also guards the indexing below.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "{\"path\":\"" + json(dirty) +
                          "\",\"status\":\"cleaned\",\"bytes_before\":9,\"bytes_after\":5}");
  EXPECT_EQ(lines[1], "{\"path\":\"" + json(same) +
                          "\",\"status\":\"unchanged\",\"bytes_before\":4,\"bytes_after\":4}");
  // rfind with position 0 tests for a prefix, which leaves the wording of the reason open.
  EXPECT_EQ(
      lines[2].rfind("{\"path\":\"" + json(ro) + "\",\"status\":\"passed-over\",\"reason\":\"", 0),
      0u)
      << lines[2];
  std::string hex;
  // The unsigned type matters: a negative char would index before digits. E9 gives "e9".
  for (unsigned char c : odd) {
    const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  // oddJson is already escaped, so only the root goes through json(); a second pass would double
  // its backslashes.
  EXPECT_EQ(lines[3], "{\"path\":\"" + json(root() + platform::kSeparator) + oddJson + "\"" +
                          (exactBytes ? ",\"path_bytes\":\"" + hex + "\"" : std::string()) +
                          ",\"status\":\"unchanged\",\"bytes_before\":3,\"bytes_after\":3}");
  EXPECT_EQ(lines[4], "{\"path\":\"" + json(utf8) +
                          "\",\"status\":\"cleaned\",\"bytes_before\":5,\"bytes_after\":3}");
  // Bytes before are 9+4+3+5 = 21 and after 5+4+3+3 = 15, which is 71% rounded down. The
  // passed-over c.htm counts in files but its 3 bytes are in neither sum.
  EXPECT_EQ(lines[5],
            "{\"totals\":{\"files\":5,\"cleaned\":2,\"unchanged\":2,\"passed_over\":1,\"failed\":0,"
            "\"failed_folders\":0,\"bytes_before\":21,\"bytes_after\":15,\"label\":\"15/21 "
            "(71%)\",\"check\":false}}");

  // Without --skip-protected the same read-only file is examined and reported as unchanged.
  ProcessResult check = run({"--json", "--check", "--mask", "c.htm", root()});
  EXPECT_EQ(check.exitCode, 0);
  EXPECT_EQ(linesOf(check.out).front(),
            "{\"path\":\"" + json(ro) +
                "\",\"status\":\"unchanged\",\"bytes_before\":3,\"bytes_after\":3}");
}

TEST_F(CheckJsonTest, JsonTellsTheFailedFile) {
  // Kept in a variable until the run is over, because on Windows the open handle inside it is what
  // makes the file fail.
  Uncleanable bad = uncleanable("", "f", "x  \r\n");
  // Backups stay on: on POSIX it is the backup's name that is too long.
  ProcessResult r = run({"--json", "-j", "1", root()});
  EXPECT_EQ(r.exitCode, 3);
  std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].rfind("{\"path\":\"" + json(bad.path) +
                               "\",\"status\":\"failed\",\"reason\":\"" + bad.reason,
                           0),
            0u)
      << lines[0];
  EXPECT_NE(lines[1].find("\"failed\":1"), std::string::npos);
}

}  // namespace
}  // namespace quorvin::test
