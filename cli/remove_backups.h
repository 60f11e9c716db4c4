#pragma once
// quorvin-clean --remove-backups: the window's Remove .BAK button.

namespace quorvin::cli {

// Deletes every listed backup that a run made (see removeListedBackups),
// printing each one left alone followed by the line "  left alone: REASON",
// then how many were deleted. Returns 0 when nothing was left alone,
// kExitLeftAlone otherwise; throws IoError ("File not found" when there is
// no list).
int removeBackups();

}  // namespace quorvin::cli
