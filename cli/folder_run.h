#pragma once
// quorvin-clean FOLDER|FILE...: a run over the operands, the window's Start
// with the command line's rules.

#include "cli/options.h"
#include "engine/records.h"
#include "engine/rewriter.h"

namespace quorvin::cli {

// The settings and the run's rules that the options give: the window's
// first-run settings, changed by the options, and, unless --like-window,
// the command line's own rules.
Settings settingsOf(const Options& options);
void applyRules(const Options& options, RunContext& run);
// How the run walks the operands' folders.
WalkOptions walkOptionsOf(const Options& options, const Settings& settings);

// Cleans the files of the operands (or, with --check, tells what cleaning
// would change), printing as it goes. Returns the exit status; every error
// is told on standard error.
int runFolder(const Options& options);

// The exit status for what a run found, the highest that holds.
int exitStatus(bool failed, bool unmatched, bool changes);

}  // namespace quorvin::cli
