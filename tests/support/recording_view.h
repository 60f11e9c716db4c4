#pragma once
// A RunView for tests that records everything the rewriter and the walk show.

#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/run_view.h"

namespace quorvin::test {

class RecordingView : public RunView {
 public:
  std::vector<int> progress;        // every position set, in order
  int notices = 0;                  // how often the notice was shown
  std::vector<std::string> totals;  // every totals text set, in order
  std::deque<std::string> log;      // the log as shown: latest line first
  std::vector<FileReport> reports;  // one per file, in order
  // Called before a line goes into the log; may throw to act as a full log.
  std::function<void(const std::string&)> onLogLine;
  std::vector<std::string> warnings;  // every warning, in order
  // The folders that failed in a run that goes on, with their errors' texts.
  std::vector<std::pair<std::string, std::string>> failedFolders;

  bool noticeShown() const { return notices > 0; }
  std::string lastTotals() const { return totals.empty() ? std::string() : totals.back(); }
  // The log lines in the order they were inserted (oldest first).
  std::vector<std::string> logInOrder() const { return {log.rbegin(), log.rend()}; }

  void setProgress(int position) override { progress.push_back(position); }
  void showNotice() override { ++notices; }
  void setTotals(const std::string& text) override { totals.push_back(text); }
  void insertLogLine(const std::string& line) override {
    if (onLogLine) onLogLine(line);
    log.push_front(line);
  }
  void fileDone(const FileReport& report) override { reports.push_back(report); }
  void warning(const std::string& text) override { warnings.push_back(text); }
  void folderFailed(const std::string& path, std::exception_ptr error) override {
    std::string text;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text = e.what();
    }
    failedFolders.emplace_back(path, text);
  }
};

}  // namespace quorvin::test
