// The large hostile trees, opt-in (ctest label `large`, `make test-large`):
// 100,000 files in one folder, and one file of 3 GB, which the command line
// cleans streaming, with totals beyond 32 bits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {
namespace {

const std::string kDirty = "<p>  some   text  </p>   \r\n  more    words  \r\n";

TEST(LargeTree, HundredThousandFilesInOneFolder) {
  TempDir dir;
  for (int i = 0; i < 100000; ++i) writeFile(dir / ("F" + std::to_string(i) + ".HTM"), kDirty);
  const ProcessResult r = runProcess({QUORVIN_CLEAN_EXE, "-q", "--no-backup", dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string clean = cleanedContent(kDirty, true);
  const auto after = filesUnder(dir.path());
  ASSERT_EQ(after.size(), 100000u);
  for (const auto& [name, content] : after) ASSERT_EQ(content, clean) << name;
}

// True when the file holds block exactly times times.
bool holdsRepeated(const std::string& path, const std::string& block, int times) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<char> buf(block.size());
  bool same = true;
  for (int i = 0; same && i < times; ++i) {
    same = std::fread(buf.data(), 1, buf.size(), f) == buf.size() &&
           std::equal(buf.begin(), buf.end(), block.begin());
  }
  same = same && std::fgetc(f) == EOF;
  std::fclose(f);
  return same;
}

TEST(LargeTree, ThreeGigabyteFile) {
  // Lines that carry no tag or script state, so that the cleaned file is the
  // cleaned block over and over.
  std::string block;
  while (block.size() < (1u << 20)) {
    block += "<td  class=x>  cell   text  </td>   \r\n  plain\t   words   \r\n\xb5\xc4  x  \r\n";
  }
  const int kTimes = 3072;
  const std::string clean = cleanedContent(block, true);

  TempDir dir;
  const std::string path = dir / "HUGE.HTM";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < kTimes; ++i)
      ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  const ProcessResult r = runProcess({QUORVIN_CLEAN_EXE, "-j", "1", dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(holdsRepeated(path, clean, kTimes));
  EXPECT_TRUE(holdsRepeated(path + ".bak", block, kTimes));
  const std::string totals = std::to_string(int64_t{kTimes} * static_cast<int64_t>(clean.size())) +
                             "/" +
                             std::to_string(int64_t{kTimes} * static_cast<int64_t>(block.size()));
  EXPECT_NE(r.out.find(totals), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quorvin::test
