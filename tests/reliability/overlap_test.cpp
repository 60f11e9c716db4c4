// Runs of quorvin-clean that overlap: two at once over one tree, started
// again and again, by the defaults and by the window's rules. Every file ends cleaned, whichever
// run cleaned it, every backup holds its file's old or cleaned content, no scratch file stays,
// both runs exit 0, each telling every file once, and one --restore puts every file back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/rewriter.h"
#include "platform/paths.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/same_bytes.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {
namespace {

namespace stdfs = std::filesystem;

// 300 pages in six folders, from a few bytes to 40 KB.
std::map<std::string, std::string> makeTree() {
  std::mt19937 rng(31337);
  const char* const pieces[] = {"  ", "text", "<p  a=b>", "</p>", "\r\n", "\r\n", " x ", "\t"};
  const char* const folders[] = {"", "a/", "a/b/", "c/", "c/d/", "e/"};
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 300; ++i) {
    std::string content;
    const size_t size = rng() % 40000;
    while (content.size() < size) content += pieces[rng() % 8];
    tree[std::string(folders[rng() % 6]) + "p" + std::to_string(i) + ".htm"] = content;
  }
  return tree;
}

struct Finished {
  int exitCode = -1;
  std::string out;
};

// A relative path written with '/' in this platform's spelling.
std::string native(std::string relative) {
  for (char& c : relative)
    if (c == '/') c = platform::kSeparator;
  return relative;
}

// Where a replace holds the page's name while it moves the old file aside
// (Windows), the name is free for a moment before the cleaned file takes
// it: a run that lists the folder then does not see the page, which the
// other run, the one replacing it, tells as cleaned.
bool seenMovedAside(const Finished& other, const std::string& line) {
  if (!platform::kOpensHoldNames) return false;
  const size_t at = other.out.find(line);
  return at != std::string::npos && other.out.compare(at + line.size(), 2, "  ") != 0;
}

struct Overlap {
  const char* label;
  bool backups;
  const char* jobsA;
  const char* jobsB;
  bool window = false;  // both runs with --like-window
};

void PrintTo(const Overlap& o, std::ostream* os) {
  *os << o.label;
}

class Overlapping : public ::testing::TestWithParam<Overlap> {};

TEST_P(Overlapping, TwoRunsAtOnceLoseNothingAndBothTellTheTruth) {
  const Overlap o = GetParam();
  const std::map<std::string, std::string> tree = makeTree();
  std::map<std::string, std::string> cleaned;
  for (const auto& [rel, old] : tree)
    cleaned[rel] = o.window ? cleanedContent(old, true) : cleanedByDefaults(old);

  TempDir dir;
  const std::string root = dir.mkdir("T");
  auto args = [&](const char* jobs) {
    std::vector<std::string> a = {QUORVIN_CLEAN_EXE, "--mask", "*.htm", "-j", jobs};
    if (o.window) a.push_back("--like-window");
    if (!o.backups) a.push_back("--no-backup");
    a.push_back(root);
    return a;
  };

  const int kRounds = timesHere(4, 2);
  int passedOver = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::error_code ec;
    stdfs::remove_all(root, ec);
    for (const auto& [rel, content] : tree) dir.write("T/" + rel, content);

    Finished fa, fb;
    {
      ChildProcess a(args(o.jobsA), dir / "a.out");
      ChildProcess b(args(o.jobsB), dir / "b.out");
      fa.exitCode = a.wait().exitCode;
      fb.exitCode = b.wait().exitCode;
    }
    fa.out = readFile(dir / "a.out");
    fb.out = readFile(dir / "b.out");
    EXPECT_EQ(fa.exitCode, 0) << fa.out;
    EXPECT_EQ(fb.exitCode, 0) << fb.out;

    const std::map<std::string, std::string> after = filesUnder(root);
    for (const auto& [rel, old] : tree) {
      auto it = after.find(rel);
      ASSERT_NE(it, after.end()) << "lost " << rel;
      EXPECT_TRUE(sameBytes(it->second, cleaned[rel])) << rel;
    }
    for (const auto& [rel, content] : after) {
      if (tree.count(rel)) continue;
      EXPECT_FALSE(isScratchName(stdfs::path(rel).filename().string())) << rel << " left";
      const std::string file = rel.substr(0, rel.size() - 4);
      ASSERT_TRUE(o.backups && rel.ends_with(".bak") && tree.count(file)) << "unexpected " << rel;
      EXPECT_TRUE(content == tree.at(file) || content == cleaned[file]) << "backup " << rel;
    }
    // Each run tells every file once; a file the other run was cleaning at
    // that moment is passed over as such, or as changed meanwhile when the
    // other run replaced it between this one's open and its claim. One that
    // the other had cleaned already is unchanged, unless the window's rules
    // rewrite it.
    const std::string unchanged = "  unchanged\n";
    const std::string reasons[] = {"  passed over: " + std::string(kCleanedByAnotherRun) + "\n",
                                   "  passed over: changed while it was cleaned\n"};
    for (const Finished* f : {&fa, &fb}) {
      for (const auto& [rel, old] : tree) {
        const std::string line = platform::joinPath(root, native(rel)) + "\n";
        const size_t at = f->out.find(line);
        if (at == std::string::npos && seenMovedAside(f == &fa ? fb : fa, line)) continue;
        ASSERT_NE(at, std::string::npos) << rel << " not told";
        EXPECT_EQ(f->out.find(line, at + 1), std::string::npos) << rel << " told twice";
        const size_t next = at + line.size();
        if (f->out.compare(next, 2, "  ") != 0) continue;
        if (!o.window && f->out.compare(next, unchanged.size(), unchanged) == 0) continue;
        ++passedOver;
        EXPECT_TRUE(f->out.compare(next, reasons[0].size(), reasons[0]) == 0 ||
                    f->out.compare(next, reasons[1].size(), reasons[1]) == 0)
            << rel << ": " << f->out.substr(next, 60);
      }
    }
    if (HasFailure()) return;

    // Each file has one backup, of the run that cleaned it; one --restore
    // puts back what both runs cleaned. The window's rules clean a file
    // again, so that its backup then holds what the other run made of it.
    if (!o.backups) continue;
    const ProcessResult restored = runProcess({QUORVIN_CLEAN_EXE, "-q", "--restore"});
    if (!o.window) {
      EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
    }
    const std::map<std::string, std::string> undone = filesUnder(root);
    EXPECT_EQ(undone.size(), tree.size()) << "left after --restore";
    for (const auto& [rel, old] : tree) {
      auto it = undone.find(rel);
      ASSERT_NE(it, undone.end()) << "lost " << rel << " to --restore";
      if (o.window) {
        EXPECT_TRUE(it->second == old || it->second == cleaned[rel]) << rel;
      } else {
        EXPECT_TRUE(sameBytes(it->second, old)) << rel << " not put back";
      }
    }
    if (HasFailure()) return;
  }
  std::printf("%d files passed over as cleaned by the other run\n", passedOver);
}

// What the command line's defaults and --plain leave of a page.
std::string cleanedPlain(std::string_view old) {
  return cleanedByDefaults(old, Markup::kPlain);
}

struct ByRules {
  const char* label;
  const char* jobsA;
  const char* jobsB;
};

void PrintTo(const ByRules& o, std::ostream* os) {
  *os << o.label;
}

class OverlappingByRules : public ::testing::TestWithParam<ByRules> {};

// One run by the defaults and one with --plain, both with backups and a
// mask that also takes the backups, at once over one tree, round after
// round. A run tells only what stuck: a page it reports cleaned holds its
// cleaning, or the other run's on top of it. A page the other run is
// handling is passed over, never an error, and no run cleans a backup the
// other made. Afterwards one --restore puts every page back as it was
// before the round.
TEST_P(OverlappingByRules, RunsByDifferentRulesTellOnlyWhatStuckAndStayRestorable) {
  const ByRules o = GetParam();
  const std::map<std::string, std::string> tree = makeTree();
  TempDir dir;
  const std::string root = dir.mkdir("T");
  auto args = [&](const char* jobs, bool plain) {
    std::vector<std::string> a = {QUORVIN_CLEAN_EXE, "--mask", "*.htm*", "-j", jobs};
    if (plain) a.push_back("--plain");
    a.push_back(root);
    return a;
  };
  const std::string told[] = {"", "  unchanged\n",
                              "  passed over: " + std::string(kCleanedByAnotherRun) + "\n",
                              "  passed over: changed while it was cleaned\n"};
  const int kRounds = timesHere(6, 2);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::error_code ec;
    stdfs::remove_all(root, ec);
    for (const auto& [rel, content] : tree) dir.write("T/" + rel, content);

    Finished fa, fb;
    {
      ChildProcess a(args(o.jobsA, false), dir / "a.out");
      ChildProcess b(args(o.jobsB, true), dir / "b.out");
      fa.exitCode = a.wait().exitCode;
      fb.exitCode = b.wait().exitCode;
    }
    fa.out = readFile(dir / "a.out");
    fb.out = readFile(dir / "b.out");
    EXPECT_EQ(fa.exitCode, 0) << fa.out;
    EXPECT_EQ(fb.exitCode, 0) << fb.out;

    const std::map<std::string, std::string> after = filesUnder(root);
    for (const auto& [rel, old] : tree) {
      const std::string byDefaults = cleanedByDefaults(old);
      const std::string byPlain = cleanedPlain(old);
      const std::string both[] = {cleanedByDefaults(byPlain), cleanedPlain(byDefaults)};
      auto it = after.find(rel);
      ASSERT_NE(it, after.end()) << "lost " << rel;
      const std::string& now = it->second;
      for (const Finished* f : {&fa, &fb}) {
        const std::string line = platform::joinPath(root, native(rel)) + "\n";
        const size_t at = f->out.find(line);
        if (at == std::string::npos && seenMovedAside(f == &fa ? fb : fa, line)) continue;
        ASSERT_NE(at, std::string::npos) << rel << " not told";
        EXPECT_EQ(f->out.find(line, at + 1), std::string::npos) << rel << " told twice";
        const size_t next = at + line.size();
        const bool cleaned = f->out.compare(next, 2, "  ") != 0;
        EXPECT_TRUE(std::any_of(std::begin(told), std::end(told),
                                [&](const std::string& t) {
                                  return !t.empty() && f->out.compare(next, t.size(), t) == 0;
                                }) ||
                    cleaned)
            << rel << ": " << f->out.substr(next, 60);
        if (!cleaned) continue;
        const std::string& mine = f == &fa ? byDefaults : byPlain;
        EXPECT_TRUE(now == mine || now == both[0] || now == both[1])
            << rel << " reported cleaned by " << (f == &fa ? "the defaults" : "--plain")
            << ", but holds " << now.size() << " bytes, its cleaning " << mine.size();
      }
    }
    for (const auto& [rel, content] : after) {
      if (tree.count(rel)) continue;
      EXPECT_FALSE(isScratchName(stdfs::path(rel).filename().string())) << rel << " left";
      EXPECT_TRUE(rel.ends_with(".bak") && tree.count(rel.substr(0, rel.size() - 4)))
          << "unexpected " << rel;
    }

    ProcessResult undo = runProcess({QUORVIN_CLEAN_EXE, "--restore"});
    EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
    const std::map<std::string, std::string> undone = filesUnder(root);
    for (const auto& [rel, old] : tree) {
      auto it = undone.find(rel);
      ASSERT_NE(it, undone.end()) << "lost " << rel;
      EXPECT_TRUE(sameBytes(it->second, old)) << rel << " restored";
    }
    for (const auto& [rel, content] : undone)
      EXPECT_TRUE(tree.count(rel)) << rel << " left after the restore";
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, OverlappingByRules,
                         ::testing::Values(ByRules{"FourJobsEach", "4", "4"},
                                           ByRules{"OneJobAndFour", "1", "4"}),
                         [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(Runs, Overlapping,
                         ::testing::Values(Overlap{"BackupsOneJobEach", true, "1", "1"},
                                           Overlap{"NoBackupsOneJobEach", false, "1", "1"},
                                           Overlap{"NoBackupsFourJobsEach", false, "4", "4"},
                                           Overlap{"BackupsFourJobsEach", true, "4", "4"},
                                           Overlap{"NoBackupsOneJobAndFour", false, "1", "4"},
                                           Overlap{"WindowNoBackups", false, "4", "4", true},
                                           Overlap{"WindowBackups", true, "1", "4", true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvin::test
