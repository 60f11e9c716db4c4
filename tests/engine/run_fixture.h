#pragma once
// A run over a temporary folder: the records, the backup list in a folder of
// its own, a recording view, and the current folder set to the run folder
// for as long as the fixture lives.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/backup_list.h"
#include "engine/records.h"
#include "engine/rewriter.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {

class CurrentFolderScope {
 public:
  explicit CurrentFolderScope(const std::string& folder) {
    platform::fs().currentFolder(&saved_);
    EXPECT_EQ(platform::fs().setCurrentFolder(folder), 0);
  }
  ~CurrentFolderScope() { platform::fs().setCurrentFolder(saved_); }
  CurrentFolderScope(const CurrentFolderScope&) = delete;
  CurrentFolderScope& operator=(const CurrentFolderScope&) = delete;

 private:
  std::string saved_;
};

// The permission bits of a file itself (not what a link points to). Windows
// files have none: their attribute word stands in.
inline unsigned modeOf(const std::string& path) {
#ifdef _WIN32
  uint32_t value = 0;
  if (platform::fs().getAttributes(path, &value) != 0) return 0;
  return value;
#else
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
#endif
}

// A backup's path ("....bak") as the backup list names it.
inline std::string asListed(const std::string& backup) {
  return backup.substr(0, backup.size() - std::string(kBackupSuffix).size()) + kBackupListSuffix;
}

// The complete attribute word the platform reports.
inline uint32_t attributesOf(const std::string& path) {
  uint32_t value = platform::attr::kInvalid;
  platform::fs().getAttributes(path, &value);
  return value;
}

class RunEnv {
 public:
  RunEnv() : cwd_(dir.path()) { state.WindowsFolder = windows.path() + platform::kSeparator; }
  ~RunEnv() { backups.CloseBackupList(); }
  RunEnv(const RunEnv&) = delete;
  RunEnv& operator=(const RunEnv&) = delete;

  // The run folder with its separator, as the walk hands it to cl.
  std::string folder() const { return dir.path() + platform::kSeparator; }
  std::string pathOf(const std::string& name) const { return dir / name; }
  platform::FolderEntry entryOf(const std::string& name) const {
    return {name, attributesOf(pathOf(name))};
  }
  void clean(const std::string& name) { cl(run, folder(), entryOf(name)); }
  void clean(const std::string& name, uint32_t value) { cl(run, folder(), {name, value}); }

  // The backups the list on disk names, as it spells them (closing it first).
  std::vector<std::string> listedBackups() {
    backups.CloseBackupList();
    std::vector<std::string> listed;
    const std::string path = windows / BackupList::kFileName;
    if (!exists(path)) return listed;
    for (const ListLine& line : parseListText(readFile(path)).lines)
      listed.push_back(line.record.backup);
    return listed;
  }

  TempDir dir;
  TempDir windows;
  Settings settings;
  AppState state;
  BackupList backups{state};
  RecordingView view;
  RunContext run{settings, state, view, backups};
  // How the run's walk goes, but for what walking() takes from the run.
  WalkOptions walk;

  // walk, with or without subfolders, dry and going on past failures as the
  // run is, as the window and the command line build it.
  WalkOptions walking(bool subfolders) const {
    WalkOptions options = walk;
    options.subfolders = subfolders;
    options.dryRun = run.dryRun;
    options.stopAtFirstError = run.endAtFirstError;
    return options;
  }

 private:
  CurrentFolderScope cwd_;
};

class RunFixture : public ::testing::Test, public RunEnv {};

}  // namespace quorvin::test
