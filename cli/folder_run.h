#pragma once
// quorvin-clean FOLDER: the window's Start, run from the command line.

#include "cli/options.h"

namespace quorvin::cli {

// Cleans the files of options.folder as the window's Start would, with the
// window's first-run settings changed by the options, printing as it goes.
// Returns the exit status; every error is told on standard error.
int runFolder(const Options& options);

}  // namespace quorvin::cli
