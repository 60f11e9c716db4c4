#pragma once
// quorvin-clean --restore and --diff: undoing a run, and seeing one first.

#include "cli/options.h"

namespace quorvin::cli {

// --restore: some listed files were left alone (named on standard output).
inline constexpr int kExitLeftAlone = 1;

// Puts back the backups the backup list names (see restoreBackups), printing
// each restored file's path, and each file left alone followed by the line
// "  left alone: REASON", then a summary. Returns 0 when nothing was left
// alone, kExitLeftAlone otherwise; throws IoError ("File not found" with no
// list).
int restoreListed(const Options& options);

// Prints the unified diff of every file a run over options.folder would
// change, changing nothing. Returns kExitChanges when some file would
// change, 0 when none, kExitUsage for a missing folder; an error that ends
// the walk is thrown.
int diffFolder(const Options& options);

}  // namespace quorvin::cli
