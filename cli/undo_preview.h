#pragma once
// quorvin-clean --restore and --diff: undoing a run, and seeing one first.

#include "cli/options.h"
#include "engine/preview.h"

namespace quorvin::cli {

// --restore: some listed files were left alone (named on standard output).
inline constexpr int kExitLeftAlone = 1;

// Puts back the backups the backup list names (see restoreBackups), printing
// each restored file's path, and each file left alone followed by the line
// "  left alone: REASON", then a summary; names are escaped as a run's
// output escapes them. Returns 0 when nothing was left alone,
// kExitLeftAlone otherwise; throws IoError ("File not found" with no list).
int restoreListed(const Options& options);

// Prints the unified diff of every file a run over the operands would
// change, changing nothing. Files passed over and files and folders that
// fail are told on standard error, and the diff goes on. Returns the exit
// status, as a --check run over the operands would.
int diffFolder(const Options& options);

// The preview a run with the options would make.
PreviewOptions previewOptionsOf(const Options& options);
// Writes the lines of a preview to standard output, coloured or not.
DiffSink diffPrinter(bool colour);
// Writes out what the printer left in standard output's buffer.
void finishDiffOutput();

}  // namespace quorvin::cli
