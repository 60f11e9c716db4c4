#pragma once
// quorvin-clean run as a process, with a state folder of its own for each
// test, so that backup lists of different tests never meet.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quorvin::test {

class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    setenv("XDG_STATE_HOME", state_.path().c_str(), 1);
    root_ = std::filesystem::canonical(tree_.path()).string();
  }

  // quorvin-clean with the arguments; its current folder is the test's own.
  ProcessResult run(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), QUORVIN_CLEAN_EXE);
    return runProcess(args, input, tree_.path());
  }

  // The tree the test cleans, as its canonical path (what the run prints).
  const std::string& root() const { return root_; }
  std::string at(const std::string& relative) const { return root_ + "/" + relative; }
  std::string write(const std::string& relative, const std::string& content) const {
    return tree_.write(relative, content);
  }
  std::string listPath() const { return state_ / "quorvin/quorvin1.tmp"; }

  static void makeReadOnly(const std::string& path) { ::chmod(path.c_str(), 0444); }

 private:
  TempDir state_;
  TempDir tree_;
  std::string root_;
};

// The lines of text, without their LF.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace quorvin::test
