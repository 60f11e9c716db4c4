#pragma once
// The list of the backups made since the list was last opened, one path a
// line, in the Windows folder, so that one button deletes them all.

#include <mutex>
#include <string>

#include "engine/text_lines.h"
#include "engine/records.h"

namespace quorvin {

class BackupList {
 public:
  // The list's file name, one spelling everywhere.
  static constexpr const char* kFileName = "quorvin1.tmp";

  // Uses state.WindowsFolder and keeps state.BackupListOpen true exactly
  // while the list is open for writing.
  explicit BackupList(AppState& state);

  // Creates the list file afresh (emptying one that is there).
  void OpenBackupList();
  // Appends one backup path, opening a fresh list first when none is open.
  // Safe to call from several threads at once.
  void AppendBackup(const std::string& backupPath);
  // Writes out and closes the list if it is open; the file stays.
  void CloseBackupList();
  // Closes the list, then deletes every file it names (failures ignored).
  // The list file itself stays. Throws IoError "File not found" with no list.
  void RemoveListedBackups();
  // Closes the list, then deletes the list file (failure ignored).
  void DiscardBackupList();

  bool BackupListOpen() const { return state_.BackupListOpen; }
  // WindowsFolder + the list's file name.
  std::string path() const;

 private:
  AppState& state_;
  LineWriter writer_;
  std::mutex mutex_;
};

}  // namespace quorvin
