// -j N: the same files, output, totals and backup list as one job.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/process.h"
#include "tests/cli/cli_fixture.h"

namespace quorvin::test {
namespace {

class ParallelTest : public CliTest {
 protected:
  // A tree of many small files in a few folders, some protected, some with
  // nothing to clean, one with bytes after its end mark.
  void makeTree(const std::string& top) {
    for (int d = 0; d < 4; ++d) {
      for (int f = 0; f < 25; ++f) {
        std::string name = top + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".htm";
        std::string text;
        for (int line = 0; line < f * 3; ++line)
          text += std::string(line % 4, ' ') + "x  y" + std::string(f % 3, ' ') + "\r\n";
        if (f % 5 == 0) text = "same\r\n";
        write(name, text);
        if (f == 7) makeReadOnly(at(name));
      }
    }
    write(top + "/mark.htm", "a  \x1A tail");
    write(top + "/top.htm", "<p>  a  </p>");
  }

  std::vector<std::string> contentsOf(const std::string& top) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(at(top))) {
      if (!e.is_regular_file()) continue;
      std::string rel = std::filesystem::relative(e.path(), at(top)).string();
      out.push_back(rel + "=" + readFile(e.path().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> sortedList() {
    if (!exists(listPath())) return {};
    std::vector<std::string> lines = listedBackups();
    for (std::string& l : lines) l = l.substr(root().size() + 1);  // "t1/..."
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // Runs one job over t1 and `jobs` over t4 with the same options, and
  // expects the same exit status, output, backup list and files.
  void expectWhatOneJobGives(std::vector<std::string> options, const std::string& jobs) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(options) << " -j " << jobs);
    std::vector<std::string> one = options, many = options;
    one.insert(one.end(), {"-j", "1", at("t1")});
    many.insert(many.end(), {"-j", jobs, at("t4")});
    // Each run's list its own: a run that makes no backup would keep the last one's.
    std::filesystem::remove(listPath());
    ProcessResult r1 = run(one);
    std::vector<std::string> list1 = sortedList();
    std::filesystem::remove(listPath());
    ProcessResult r4 = run(many);
    std::vector<std::string> list4 = sortedList();
    EXPECT_EQ(r1.exitCode, r4.exitCode);
    EXPECT_EQ(r1.err, r4.err);
    std::string out4 = r4.out;
    std::vector<std::string> froms = {at("t4/")};
#ifdef _WIN32
    // --json doubles the separator.
    std::string escaped;
    for (char c : froms[0]) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    froms.push_back(escaped);
#endif
    for (const std::string& from : froms) {
      const size_t digit = from.rfind("t4") + 1;  // the 4 of t4
      for (size_t i = 0; (i = out4.find(from, i)) != std::string::npos; i += from.size())
        out4[i + digit] = '1';
    }
    EXPECT_EQ(r1.out, out4);
    for (std::string& l : list4) l[1] = '1';
    EXPECT_EQ(list1, list4);
    EXPECT_EQ(contentsOf("t1"), contentsOf("t4"));
  }
};

TEST_F(ParallelTest, FourJobsGiveWhatOneJobGives) {
  makeTree("t1");
  makeTree("t4");
  for (const char* extra : {"--check", "", "--json", "--like-window"}) {
    std::vector<std::string> options;
    if (*extra) options.push_back(extra);
    expectWhatOneJobGives(options, "4");
  }
  EXPECT_FALSE(exists(at("t4/d0/QUORVIN2.0.TMP")));
}

// Under "*.*" the backups of an earlier run are files to clean too: FILE.bak
// is cleaned after FILE, which makes a new FILE.bak first, and each run adds
// a link to the chain. Many jobs give what one gives, run after run.
TEST_F(ParallelTest, BackupsOfEarlierRunsUnderStarDotStarGiveWhatOneJobGives) {
  makeTree("t1");
  makeTree("t4");
  expectWhatOneJobGives({}, "8");
  for (int again = 0; again < 3; ++again) expectWhatOneJobGives({"--mask", "*.*"}, "8");
  EXPECT_TRUE(exists(at("t4/d0/f1.htm.bak.bak.bak")));
}

// Without backups each job keeps the old content under a scratch name of its
// own until its delete: none of them may outlast the run.
TEST_F(ParallelTest, WithoutBackupsJobsLeaveNoFileBehind) {
  makeTree("t1");
  makeTree("t4");
  for (int pass = 0; pass < 2; ++pass) {
    ProcessResult r1 = run({"--no-backup", "-j", "1", at("t1")});
    ProcessResult r4 = run({"--no-backup", "-j", "4", at("t4")});
    EXPECT_EQ(r1.exitCode, 0);
    EXPECT_EQ(r4.exitCode, 0);
    std::vector<std::string> files1 = contentsOf("t1");
    EXPECT_EQ(files1, contentsOf("t4"));
    EXPECT_EQ(files1.size(), 102u);
  }
}

// A run killed with -j N leaves its jobs' scratch and aside files in any
// folder; the next run removes them before it lists the folder, whichever
// jobs work there, and does not take them for files to clean. What a run
// that still lives has there stays: where folders can be claimed (POSIX),
// while it is at work in the folder; on Windows while its process runs.
TEST_F(ParallelTest, ScratchFilesOfAKilledRunAreRemovedBeforeTheFolderIsListed) {
  // 999999 is no process: Windows numbers its processes in fours.
  std::vector<std::string> leftovers = {"QUORVIN2.999999-0A1B2C.0.TMP",
                                        "QUORVIN2.999999-0A1B2C.7.OLD.TMP"};
  // Names of other forms are files like any other.
  std::vector<std::string> kept = {"QUORVIN2.X.TMP", "QUORVIN2..TMP", "QUORVIN2.1.OLD.OLD.TMP",
                                   "QUORVIN2.12-.0.TMP", "QUORVIN2.12-AB.TMP"};
#ifndef _WIN32
  // Where names tell case apart, this is not job 1's scratch name.
  kept.push_back("quorvin2.1.tmp");
  // Earlier versions' names, which on Windows name no process to ask after.
  leftovers.insert(leftovers.end(),
                   {"QUORVIN2.0.TMP", "QUORVIN2.7.TMP", "QUORVIN2.12.OLD.TMP", "QUORVIN2.OLD.TMP"});
#endif
  // This test's own process stands for a run at work in t/live.
  const std::string live =
      "QUORVIN2." + std::to_string(platform::currentProcessId()) + "-00FFEE.3.TMP";
  const std::vector<std::string> folders = {"t", "t/a", "t/a/b", "t/c"};
  for (const std::string& folder : folders) {
    write(folder + "/page.htm", "x  \r\n");
    for (const std::string& name : leftovers) write(folder + "/" + name, "old  \r\n");
    for (const std::string& name : kept) write(folder + "/" + name, "mine  \r\n");
  }
  write("t/live/" + live, "in use  \r\n");
  std::unique_ptr<platform::Folder> claimed;
  ASSERT_EQ(platform::fs().openFolder(at("t/live"), &claimed), 0);
  claimed->share();

  ProcessResult r = run({"--no-backup", "-j", "4", "--mask", "*.*", at("t")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& folder : folders) {
    EXPECT_EQ(readFile(at(folder + "/page.htm")), "x\r\n") << folder;
    for (const std::string& name : leftovers) {
      EXPECT_FALSE(exists(at(folder + "/" + name))) << folder << "/" << name;
      EXPECT_EQ(r.out.find(name + "\n"), std::string::npos) << name;
    }
    for (const std::string& name : kept)
      EXPECT_EQ(readFile(at(folder + "/" + name)), "mine\r\n") << folder << "/" << name;
  }
  EXPECT_EQ(readFile(at("t/live/" + live)), "in use  \r\n");
  EXPECT_EQ(r.out.find(live), std::string::npos);

#ifndef _WIN32
  // Once that run is gone, what it left is stale too.
  claimed.reset();
  ASSERT_EQ(run({"--no-backup", at("t")}).exitCode, 0);
  EXPECT_FALSE(exists(at("t/live/" + live)));
#endif
}

}  // namespace
}  // namespace quorvin::test
