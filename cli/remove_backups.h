#pragma once
// quorvin-clean --remove-backups: the window's Remove .BAK button.

namespace quorvin::cli {

// Deletes every backup that the backup list names and says how many were
// deleted. Returns the exit status; throws IoError ("File not found" when
// there is no list).
int removeBackups();

}  // namespace quorvin::cli
