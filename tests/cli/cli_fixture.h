#pragma once
// quorvin-clean run as a process, with a state folder of its own for each
// test, so that backup lists of different tests never meet.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/backup_record.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/places.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {

class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    setEnv("XDG_STATE_HOME", state_.path());
#ifdef _WIN32
    // The run prints the folder as its current folder spells it.
    root_ = tree_.path();
    // The list lives in the Windows folder itself: one that was there before
    // the test is put back after it.
    if (exists(listPath())) {
      savedList_ = readFile(listPath());
      platform::fs().setAttributes(listPath(), 0);
      platform::fs().remove(listPath());
    }
#else
    root_ = std::filesystem::canonical(tree_.path()).string();
#endif
  }
#ifdef _WIN32
  ~CliTest() override {
    platform::fs().setAttributes(listPath(), 0);
    platform::fs().remove(listPath());
    if (savedList_) writeFile(listPath(), *savedList_);
  }
#endif

  // quorvin-clean with the arguments; its current folder is the test's own.
  ProcessResult run(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), QUORVIN_CLEAN_EXE);
    return runProcess(args, input, tree_.path());
  }

  // The tree the test cleans, as its canonical path (what the run prints).
  const std::string& root() const {
    return root_;
  }
  std::string at(const std::string& relative) const {
    return platform::joinPath(root_, native(relative));
  }
  std::string write(const std::string& relative, const std::string& content) const {
    return tree_.write(relative, content);
  }
#ifdef _WIN32
  std::string listPath() const {
    return platform::joinPath(platform::windowsFolder(), "quorvin1.tmp");
  }
#else
  std::string listPath() const {
    return state_ / "quorvin/quorvin1.tmp";
  }
#endif

  // The backups the list names, as it spells them, in its order.
  std::vector<std::string> listedBackups() const {
    std::vector<std::string> backups;
    if (!exists(listPath())) return backups;
    for (const ListLine& line : parseListText(readFile(listPath())).lines)
      backups.push_back(line.record.backup);
    return backups;
  }

  // A file that a run with backups cannot clean, so that it fails there: on
  // POSIX a name of 255 bytes, whose backup's name is too long for the file
  // system; on Windows a file this process holds open with no sharing. The
  // name starts with stem, so that it sorts where the test wants it.
  struct Uncleanable {
    std::string path;
    std::string reason;     // what the run gives as the reason
    std::string errorPath;  // the path its error names
    std::unique_ptr<platform::File> held;
  };
  Uncleanable uncleanable(const std::string& folder, const std::string& stem,
                          const std::string& content) {
    Uncleanable u;
    const std::string in = folder.empty() ? std::string() : folder + "/";
#ifdef _WIN32
    u.path = write(in + stem + ".htm", content);
    platform::fs().open(u.path, platform::kRead, platform::kShareNone,
                        platform::Disposition::kOpenExisting, &u.held);
    u.reason = "I/O error 32";
    u.errorPath = u.path;
#else
    u.path = write(in + stem + std::string(251 - stem.size(), 'x') + ".htm", content);
    u.reason = "I/O error 206";
    u.errorPath = u.path + ".bak";
#endif
    return u;
  }

  // A relative path written with '/' in this platform's spelling.
  static std::string native(std::string relative) {
    for (char& c : relative) {
      if (c == '/') c = platform::kSeparator;
    }
    return relative;
  }

 private:
  TempDir state_;
  TempDir tree_;
  std::string root_;
#ifdef _WIN32
  std::optional<std::string> savedList_;
#endif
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
