// FOLDER and FILE operands that overlap: a folder and what lies under it,
// one folder spelled twice or reached through a link. What a folder or file
// is decides, not how it is spelled: each file is cleaned and told once, in
// every mode and with any number of jobs, and one --restore gives back
// every byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tests/cli/cli_fixture.h"

namespace quorvin::test {
namespace {

using OperandsTest = CliTest;

const std::string kPage = "<p>a   b</p>  \r\n";  // 16 bytes
const std::string kClean = "<p>a b</p>\r\n";     // 12, by the defaults and the window's rules

// How many times each of the file names turns up in text, as the last step
// of a path (its steps separated as the system or a diff separates them)
// in a line that starts with `before`.
std::multiset<std::string> namesTold(const std::string& text, const std::string& before,
                                     const std::vector<std::string>& names) {
  std::multiset<std::string> told;
  for (const std::string& line : linesOf(text)) {
    if (line.rfind(before, 0) != 0) continue;
    for (const std::string& name : names) {
      for (const char sep : {platform::kSeparator, '/'}) {
        if (line.find(sep + name) != std::string::npos) {
          told.insert(name);
          break;
        }
      }
    }
  }
  return told;
}

TEST_F(OperandsTest, EachFileIsCleanedAndToldOnceHoweverOperandsOverlap) {
  const std::vector<std::string> all = {"a.htm", "p1.htm", "p2.htm"};
  struct Case {
    const char* name;
    std::vector<std::string> operands;
    std::vector<std::string> files;  // the names the run reaches
  } cases[] = {
      {"a folder and a file under it", {"site", "site/sub/p1.htm"}, all},
      {"a file, then its folder", {"site/sub/p1.htm", "site"}, all},
      {"a folder and its subfolder", {"site", "site/sub"}, all},
      {"a subfolder, then its folder", {"site/sub", "site"}, all},
      {"one folder twice", {"site", "site"}, all},
      {"one folder spelled two ways", {"site", "./site/"}, all},
      {"one file spelled three ways",
       {"site/sub/p1.htm", "./site/sub/p1.htm", "site/sub/../sub/p1.htm"},
       {"p1.htm"}},
#ifndef _WIN32
      {"a folder through a link and as it is", {"link", "site"}, all},
#endif
  };
#ifndef _WIN32
  std::filesystem::create_directories(at("site"));
  std::filesystem::create_directory_symlink("site", at("link"));
#endif
  for (const Case& c : cases) {
    std::vector<std::string> operands;
    for (const std::string& o : c.operands) operands.push_back(native(o));
    const std::multiset<std::string> once(c.files.begin(), c.files.end());
    for (const std::vector<std::string>& rules :
         {std::vector<std::string>{}, std::vector<std::string>{"--like-window"}}) {
      for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << (rules.empty() ? "" : " --like-window") << " -j " << jobs);
        write("site/a.htm", kPage);
        write("site/sub/p1.htm", kPage);
        write("site/sub/p2.htm", kPage);
        auto args = [&](std::vector<std::string> mode) {
          mode.insert(mode.end(), rules.begin(), rules.end());
          mode.insert(mode.end(), {"-j", jobs});
          mode.insert(mode.end(), operands.begin(), operands.end());
          return mode;
        };

        const ProcessResult check = run(args({"--check"}));
        EXPECT_EQ(check.exitCode, 1) << check.err;
        EXPECT_EQ(namesTold(check.out, "", c.files), once) << check.out;
        const ProcessResult json = run(args({"--check", "--json"}));
        EXPECT_EQ(namesTold(json.out, "{\"path\":", c.files), once) << json.out;
        const ProcessResult diff = run(args({"--diff", "--color=never"}));
        EXPECT_EQ(namesTold(diff.out, "+++ b/", c.files), once) << diff.out;

        const ProcessResult r = run(args({}));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(namesTold(r.out, "", c.files), once) << r.out;
        // Nothing but paths and the totals: no file passed over, unchanged or failed.
        const size_t n = c.files.size();
        std::string totals = std::to_string(12 * n) + "/" + std::to_string(16 * n) + " (75%)\n";
        EXPECT_EQ(linesOf(r.out).size(), n + 1) << r.out;
        EXPECT_TRUE(r.out.ends_with(totals)) << r.out;
        for (const std::string f : {"site/a.htm", "site/sub/p1.htm", "site/sub/p2.htm"}) {
          const bool reached = once.count(std::filesystem::path(f).filename().string()) > 0;
          EXPECT_EQ(readFile(at(f)), reached ? kClean : kPage) << f;
        }

        const ProcessResult undo = run({"--restore"});
        EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
        for (const std::string f : {"site/a.htm", "site/sub/p1.htm", "site/sub/p2.htm"}) {
          EXPECT_EQ(readFile(at(f)), kPage) << f;
          EXPECT_FALSE(exists(at(f + ".bak"))) << f;
        }
        if (HasFailure()) return;
      }
    }
  }
}

// Two names of one file are one file met twice: any number of jobs gives
// what one job gives (on POSIX the second name finds the file cleaned), and
// --restore gives both names their bytes back.
TEST_F(OperandsTest, NamesOfOneFileAreCleanedAsOneJobCleansThem) {
  const int pairs = 6;
  const std::vector<std::string> names = {"site/a", "site/b", "site/c"};
  for (const std::vector<std::string>& rules :
       {std::vector<std::string>{}, std::vector<std::string>{"--like-window"}}) {
    std::string oneJob;
    std::vector<std::string> oneJobBytes;
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(testing::Message() << (rules.empty() ? "" : "--like-window ") << "-j " << jobs);
      std::filesystem::remove_all(at("site"));
      for (int i = 0; i < pairs; ++i) {
        const std::string n = std::to_string(i);
        write("site/a" + n + ".htm", kPage);
        std::filesystem::create_hard_link(at("site/a" + n + ".htm"), at("site/b" + n + ".htm"));
        write("site/c" + n + ".htm", kPage);
      }
      std::vector<std::string> args = rules;
      args.insert(args.end(), {"-j", jobs, native("site")});
      const ProcessResult r = run(args);
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      std::vector<std::string> bytes;
      for (int i = 0; i < pairs; ++i) {
        for (const std::string& name : names)
          bytes.push_back(readFile(at(name + std::to_string(i) + ".htm")));
        EXPECT_EQ(bytes.back(), kClean) << "c" << i;
#ifndef _WIN32
        EXPECT_EQ(bytes[bytes.size() - 3], kClean) << "a" << i;
#endif
      }
      if (oneJob.empty()) {
        oneJob = r.out;
        oneJobBytes = bytes;
      }
      EXPECT_EQ(r.out, oneJob);
      EXPECT_TRUE(bytes == oneJobBytes);
      const ProcessResult undo = run({"--restore"});
      EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
      for (int i = 0; i < pairs; ++i) {
        for (const std::string& name : names)
          EXPECT_EQ(readFile(at(name + std::to_string(i) + ".htm")), kPage) << name << i;
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace quorvin::test
