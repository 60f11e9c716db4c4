#include "engine/rewriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/file.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/deferred_remover.h"
#include "engine/io_error.h"
#include "engine/percent.h"
#include "tests/engine/rewriter_fixture.h"
#include "tests/engine/run_fixture.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/temp_dir.h"

namespace quorvin::rewriter_tests {
namespace {

// ---- progress, totals, and what each file reports ----

// Progress comes per block read: it never goes back, comes at least once for
// every 256 KiB, and ends at 100.
TEST_F(Rewriter, ProgressRisesWithEveryBlockAndEndsAtOneHundred) {
  std::string content;
  while (content.size() < 5 * 256 * 1024 / 2) content += "<p>a   b</p>  \r\n";
  dir.write("P.HTM", content);
  clean("P.HTM");
  ASSERT_GE(view.progress.size(), 3u);
  EXPECT_TRUE(std::is_sorted(view.progress.begin(), view.progress.end()));
  EXPECT_GT(view.progress.front(), 0);
  EXPECT_LT(view.progress.front(), 50);
  EXPECT_EQ(view.progress.back(), 100);
}

TEST_F(Rewriter, ProgressOfASmallFileIsInExtendedPrecision) {
  // All 100 bytes in the first read: the extended-precision quotient of
  // 100 by 100, then the end.
  const std::string content = std::string(53, 'x') + "\r\n" + std::string(43, 'y') + "\r\n";
  ASSERT_EQ(content.size(), 100u);
  dir.write("P.HTM", content);
  clean("P.HTM");
  EXPECT_EQ(view.progress,
            (std::vector<int>{static_cast<int>(std::min<int64_t>(truncatedPercent(100, 100), 100)),
                              100}));
}

struct TotalsCase {
  const char* label;
  std::vector<std::string> files;  // cleaned in this order in one run
  std::vector<std::string> totals;
};

TEST_F(Rewriter, TotalsLabelAddsUpTheRun) {
  const std::string big = std::string(1498, 'a') + std::string(500, ' ') + "\r\n";
  // A last line without a line end is given one, so abc grows from 3 bytes to 5, and 500 / 3 is
  // cut to 166. The long line loses its 500 spaces and keeps 1498 + 2 = 1500 of 2000 bytes. An
  // empty run counts as 100%.
  const TotalsCase cases[] = {
      {"empty first", {""}, {"0/0 (100%)"}},
      {"grew", {"", "abc"}, {"0/0 (100%)", "5/3 (166%)"}},
      {"shrank", {big}, {"1500/2000 (75%)"}},
      {"two files", {"abc", big}, {"5/3 (166%)", "1505/2003 (75%)"}},
  };
  for (const TotalsCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunEnv env;
    for (size_t i = 0; i < c.files.size(); ++i) {
      const std::string name = "F" + std::to_string(i) + ".HTM";
      env.dir.write(name, c.files[i]);
      env.clean(name);
    }
    EXPECT_EQ(env.view.totals, c.totals);
  }
}

TEST_F(Rewriter, EmptyFileGoesStraightToOneHundredAndStaysEmpty) {
  const std::string path = dir.write("E.HTM", "");
  clean("E.HTM");
  EXPECT_EQ(view.progress, std::vector<int>{100});
  EXPECT_EQ(readFile(path), "");
  ASSERT_EQ(view.reports.size(), 1u);
  EXPECT_EQ(view.reports[0].status, Status::kUnchanged);
  EXPECT_EQ(view.reports[0].bytesBefore, 0);
  EXPECT_EQ(view.reports[0].bytesAfter, 0);
}

struct OutcomeCase {
  const char* input;
  LineEnds ends;
  bool markup;
  const char* output;
  Status status;
};

TEST_F(Rewriter, ReportsWhetherTheBytesChanged) {
  const OutcomeCase cases[] = {
      {"a\r\nb\r\n", LineEnds::kSystem, false, "a\r\nb\r\n", Status::kUnchanged},
      {"", LineEnds::kSystem, false, "", Status::kUnchanged},
      {"a \r\n", LineEnds::kSystem, false, "a\r\n", Status::kCleaned},
      {"a\rb", LineEnds::kSystem, false, "a\r\nb\r\n", Status::kCleaned},
      {"a\r\x1a", LineEnds::kSystem, false, "a\r\n", Status::kCleaned},  // same size
      {"a\r\n\x1a", LineEnds::kSystem, false, "a\r\n", Status::kCleaned},
      {"a  b\r\n", LineEnds::kSystem, true, "a b\r\n", Status::kCleaned},
      {"a\nb\rc", LineEnds::kKeep, false, "a\nb\rc", Status::kUnchanged},
      {"a \nb  \r\nc ", LineEnds::kKeep, false, "a\nb\r\nc", Status::kCleaned},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    RunEnv env;
    env.run.rules.lineEnds = c.ends;
    env.settings.MarkupMode = c.markup;
    const std::string path = env.dir.write("O.HTM", c.input);
    env.clean("O.HTM");
    EXPECT_EQ(readFile(path), c.output);
    ASSERT_EQ(env.view.reports.size(), 1u);
    const FileReport& report = env.view.reports[0];
    EXPECT_EQ(report.path, path);
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.bytesBefore, static_cast<int64_t>(std::string(c.input).size()));
    EXPECT_EQ(report.bytesAfter, static_cast<int64_t>(std::string(c.output).size()));
  }
}

}  // namespace
}  // namespace quorvin::rewriter_tests
