// --help and the manual page tell the same options and exit statuses.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/cli/cli_fixture.h"

namespace quorvin::test {
namespace {

// The manual page's text with the roff escapes for dashes and fonts taken out.
std::string manualText() {
  std::string page = readFile(std::string(QUORVIN_SOURCE_DIR) + "/cli/quorvin-clean.1");
  // Font escapes such as \fB go entirely, while \- becomes a plain dash, so \-\-mask reads --mask
  // and can be searched for as --help prints it.
  page = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
  page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
  return page;
}

using HelpTest = CliTest;

TEST_F(HelpTest, HelpAndManualPageTellTheSameOptionsAndExitStatuses) {
  ProcessResult help = run({"--help"});
  ASSERT_EQ(help.exitCode, 0);
  std::set<std::string> options;
  // The name is the second group; the first demands a line start, space or comma before it, so a
  // dash inside a word starts no option.
  std::regex optionName(R"((^|[ ,])(--?[a-z][a-z-]*))");
  for (const std::string& line : linesOf(help.out)) {
    size_t start = line.find_first_not_of(' ');
    // Only lines that begin with a dash list options; those mentioned in running text are left
    // out.
    if (start == std::string::npos || line[start] != '-') continue;
    // Two spaces end the names and begin the description. Without them the count is huge and
    // substr stops at the line's end.
    std::string names = line.substr(start, line.find("  ", start) - start);
    for (std::sregex_iterator it(names.begin(), names.end(), optionName), end; it != end; ++it)
      options.insert((*it)[2]);
  }
  // If the parsing found nothing, the loop below would pass without checking anything.
  EXPECT_GE(options.size(), 15u);
  std::string page = manualText();
  for (const std::string& option : options)
    EXPECT_NE(page.find(option), std::string::npos) << option;
  for (const char* status : {"\n  0  done", "\n  1  with --check", "\n  2  usage error",
                             "\n  3  a file or folder failed"})
    EXPECT_NE(help.out.find(status), std::string::npos) << status;
  for (const char* status :
       {".B 0\nDone", ".B 1\nWith --check", ".B 2\nUsage error", ".B 3\nA file or folder failed"})
    EXPECT_NE(page.find(status), std::string::npos) << status;
}

}  // namespace
}  // namespace quorvin::test
