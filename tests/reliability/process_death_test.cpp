// quorvin-clean killed with SIGKILL at random moments over a tree of a few
// hundred files: after every kill each file holds its old or its cleaned
// content, each backup its file's old content, nothing else is left but
// scratch files, and a second run finishes the job and removes those.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/rewriter.h"
#include "platform/file_system.h"
#include "tests/reliability/killed_run.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/same_bytes.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {
namespace {

namespace stdfs = std::filesystem;

// Bytes that make up the files: runs of spaces, tags left open and closed,
// script blocks, every kind of line end, tabs and high bytes.
const char* const kPieces[] = {
    "  ",
    "   ",
    " ",
    "text",
    "<p  class=x>",
    "</p>",
    "<a  href=y",
    ">",
    "\r\n",
    "\r\n",
    "\r\n",
    "\n",
    "\r",
    "\t",
    "\xa0",
    "\xb5",
    "<SCRIPT>",
    "</script>",
    "  var  a = 1;",
    "word ",
    "  \r\n",
};

std::string makeContent(std::mt19937& rng, size_t size) {
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) s += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
  s.resize(size);
  return s;
}

// A fixed tree: 300 files in seven folders, most small, ten of 1.5 MB so that
// kills land inside a file, some empty, some with bytes after a 0x1A, and
// some that the mask leaves alone.
std::map<std::string, std::string> makeTree() {
  std::mt19937 rng(20240607);
  const char* const folders[] = {"", "a/", "a/b/", "a/b/c/", "d/", "e/", "e/f/"};
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 300; ++i) {
    const std::string folder = folders[rng() % 7];
    const char* suffix = i % 10 == 9 ? ".txt" : (i % 3 ? ".htm" : ".HTM");
    size_t size = rng() % 16384;
    if (i % 30 == 5) size = 1536 * 1024;
    if (i % 50 == 7) size = 0;
    std::string content = makeContent(rng, size);
    if (i % 40 == 11) content += std::string("\x1A", 1) + "after the end mark  ";
    tree[folder + "page" + std::to_string(i) + suffix] = std::move(content);
  }
  return tree;
}

bool matchesMask(const std::string& rel) {
  const std::string ext = rel.substr(rel.size() - 4);
  return ext == ".htm" || ext == ".HTM";
}

void writeTree(const TempDir& dir, const std::map<std::string, std::string>& tree) {
  std::error_code ec;
  for (const auto& entry : stdfs::recursive_directory_iterator(dir.path()))
    if (entry.is_regular_file()) platform::fs().setAttributes(entry.path().string(), 0);
  for (const auto& entry : stdfs::directory_iterator(dir.path())) stdfs::remove_all(entry, ec);
  for (const auto& [rel, content] : tree) dir.write(rel, content);
}

struct Mode {
  bool backups;
  int jobs;
  bool window = false;  // --like-window
};

void PrintTo(const Mode& mode, std::ostream* os) {
  *os << (mode.backups ? "backups" : "no backups") << ", " << mode.jobs << " jobs"
      << (mode.window ? ", the window's rules" : "");
}

// Where a replace moves the old file aside while its name is held
// (Windows), a kill in the moment before the cleaned file takes the free
// name leaves the page's old content under the run's aside name beside it,
// in the run's journal, for the next run to give its name back.
bool movedAsideByTheKill(const std::map<std::string, std::string>& after, const std::string& rel,
                         const std::string& old) {
  if (!platform::kOpensHoldNames) return false;
  const stdfs::path page(rel);
  for (const auto& [other, content] : after) {
    const stdfs::path path(other);
    const std::string name = path.filename().string();
    if (path.parent_path() == page.parent_path() && isScratchName(name) &&
        name.find(".OLD.") != std::string::npos && content == old)
      return true;
  }
  return false;
}

class ProcessDeath : public ::testing::TestWithParam<Mode> {};

TEST_P(ProcessDeath, EveryKillLeavesOldOrCleanedContentAndASecondRunFinishes) {
  const Mode mode = GetParam();
  const std::map<std::string, std::string> tree = makeTree();
  std::map<std::string, std::string> cleaned;
  for (const auto& [rel, old] : tree) {
    if (!matchesMask(rel))
      cleaned[rel] = old;
    else
      cleaned[rel] = mode.window ? cleanedContent(old, true) : cleanedByDefaults(old);
  }

  TempDir dir;
  std::vector<std::string> args = {QUORVIN_CLEAN_EXE, "-q", "-j", std::to_string(mode.jobs)};
  if (mode.window) args.push_back("--like-window");
  if (!mode.backups) args.push_back("--no-backup");
  args.push_back(dir.path());

  // One whole run gives the span that the kills are spread over.
  writeTree(dir, tree);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runAndKill(args, std::chrono::microseconds(-1)).exitCode, 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  for (const auto& [rel, content] : filesUnder(dir.path())) {
    if (tree.count(rel)) {
      EXPECT_TRUE(sameBytes(content, cleaned[rel])) << rel;
    }
  }

  std::mt19937 rng(7 + mode.jobs + (mode.backups ? 100 : 0));
  const int kKills = timesHere(15, 4);
  int kills = 0;
  int attempts = 0;
  int leftovers = 0;
  while (kills < kKills && attempts < 20 * kKills) {
    ++attempts;
    writeTree(dir, tree);
    // The measured run read a cold cache, so later runs are quicker: spread the
    // kills over the first half of the span, where they land inside the run.
    const auto delay = std::chrono::microseconds(rng() % (span.count() / 2 + 1));
    if (!runAndKill(args, delay).killed) continue;
    ++kills;

    const std::map<std::string, std::string> after = filesUnder(dir.path());
    for (const auto& [rel, old] : tree) {
      auto it = after.find(rel);
      if (it == after.end() && movedAsideByTheKill(after, rel, old)) continue;
      ASSERT_NE(it, after.end()) << "lost " << rel << " (kill " << kills << ")";
      EXPECT_TRUE(it->second == old || it->second == cleaned[rel])
          << rel << " holds neither its old nor its cleaned content (kill " << kills << ")";
    }
    for (const auto& [rel, content] : after) {
      if (tree.count(rel)) continue;
      if (isScratchName(stdfs::path(rel).filename().string())) {
        ++leftovers;
        continue;
      }
      const std::string file = rel.size() > 4 ? rel.substr(0, rel.size() - 4) : std::string();
      ASSERT_TRUE(mode.backups && rel.ends_with(".bak") && tree.count(file))
          << "unexpected " << rel << " (kill " << kills << ")";
      EXPECT_TRUE(sameBytes(content, tree.at(file)))
          << "backup " << rel << " (kill " << kills << ")";
    }

    ASSERT_EQ(runAndKill(args, std::chrono::microseconds(-1)).exitCode, 0);
    const std::map<std::string, std::string> finished = filesUnder(dir.path());
    for (const auto& [rel, old] : tree)
      ASSERT_TRUE(finished.count(rel)) << rel << " missing after the second run";
    for (const auto& [rel, content] : finished) {
      if (tree.count(rel)) {
        EXPECT_TRUE(sameBytes(content, cleaned[rel])) << rel << " after the second run";
      } else {
        const std::string name = stdfs::path(rel).filename().string();
        EXPECT_FALSE(isScratchName(name)) << rel << " left after the second run";
        EXPECT_TRUE(mode.backups && rel.ends_with(".bak")) << rel << " after the second run";
      }
    }
    if (HasFailure()) return;
  }
  EXPECT_EQ(kills, kKills) << "the run ended before most kills";
  RecordProperty("kills", kills);
  std::printf("%d kills in %d attempts, %d scratch files left by kills\n", kills, attempts,
              leftovers);
}

// Whether the file is read-only as it was made so: mode 0444, or the
// read-only attribute.
bool readOnly(const std::string& path) {
#ifdef _WIN32
  uint32_t attributes = 0;
  return platform::fs().getAttributes(path, &attributes) == 0 &&
         (attributes & platform::attr::kReadOnly);
#else
  return permissionsOf(path) == 0444u;
#endif
}

// Read-only files killed in the middle of their rewrite: the replace needs
// only the folder's write permission (POSIX), or the attribute is in the
// run's journal before it is cleared and the next run puts it back
// (Windows), so no kill leaves one writable for good, with or without
// backups.
TEST(ProcessDeathProtected, NoKillLeavesAReadOnlyFileWritable) {
  std::mt19937 rng(444);
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 120; ++i)
    tree["ro" + std::to_string(i) + ".htm"] = makeContent(rng, i % 20 == 3 ? 900 * 1024 : 6000);

  for (bool backups : {true, false}) {
    SCOPED_TRACE(backups ? "backups" : "no backups");
    TempDir dir;
    std::vector<std::string> args = {QUORVIN_CLEAN_EXE, "-q", "-j", "4"};
    if (!backups) args.push_back("--no-backup");
    args.push_back(dir.path());
    auto prepare = [&] {
      writeTree(dir, tree);
      for (const auto& [rel, content] : tree) makeReadOnly(dir / rel);
    };

    prepare();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(runAndKill(args, std::chrono::microseconds(-1)).exitCode, 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);

    int kills = 0;
    for (int attempt = 0; kills < timesHere(12, 3) && attempt < 200; ++attempt) {
      prepare();
      const auto delay = std::chrono::microseconds(rng() % (span.count() / 2 + 1));
      if (!runAndKill(args, delay).killed) continue;
      ++kills;
      // Where attributes are cleared for the replace, the next run puts
      // back what the killed one cleared.
      if (platform::kReplaceNeedsWritable) {
        ASSERT_EQ(runAndKill(args, std::chrono::microseconds(-1)).exitCode, 0);
      }
      for (const auto& [rel, content] : tree) {
        EXPECT_TRUE(readOnly(dir / rel)) << rel << " (kill " << kills << ")";
      }
      if (HasFailure()) return;
    }
    EXPECT_GE(kills, timesHere(6, 2));
  }
}

const std::vector<Mode> kModes = {
#ifdef _WIN32
    // Each start under Wine takes long: one mode of each kind.
    Mode{true, 1},
    Mode{false, 4},
    Mode{true, 1, true},
#else
    Mode{true, 1},  Mode{false, 1},      Mode{true, 4},
    Mode{false, 4}, Mode{true, 1, true}, Mode{false, 4, true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Modes, ProcessDeath, ::testing::ValuesIn(kModes), [](const auto& info) {
  return std::string(info.param.window ? "Window" : "") +
         (info.param.backups ? "Backups" : "NoBackups") + "Jobs" + std::to_string(info.param.jobs);
});

}  // namespace
}  // namespace quorvin::test
