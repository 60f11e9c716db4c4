#include "engine/backup_list.h"

#include "engine/io_error.h"
#include "platform/file_system.h"

namespace quorvin {

BackupList::BackupList(AppState& state) : state_(state) {}

std::string BackupList::path() const {
  return state_.WindowsFolder + kFileName;
}

void BackupList::OpenBackupList() {
  std::lock_guard lock(mutex_);
  writer_.create(path());
  state_.BackupListOpen = true;
}

void BackupList::AppendBackup(const std::string& backupPath) {
  std::lock_guard lock(mutex_);
  if (!state_.BackupListOpen) {
    writer_.create(path());
    state_.BackupListOpen = true;
  }
  writer_.writeLine(backupPath);
}

void BackupList::CloseBackupList() {
  std::lock_guard lock(mutex_);
  if (!state_.BackupListOpen) return;
  // The list counts as closed even when writing out its buffer fails.
  state_.BackupListOpen = false;
  writer_.close();
}

void BackupList::RemoveListedBackups() {
  CloseBackupList();
  LineReader reader;
  reader.open(path());
  std::string line;
  while (!reader.atEnd()) {
    reader.readLine(line);
    platform::fs().remove(line);
  }
  reader.close();
}

void BackupList::DiscardBackupList() {
  CloseBackupList();
  platform::fs().remove(path());
}

}  // namespace quorvin
