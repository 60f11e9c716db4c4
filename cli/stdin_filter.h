#pragma once
// quorvin-clean -: standard input cleaned to standard output as it streams.

#include "cli/options.h"
#include "engine/stream_cleaner.h"

namespace quorvin::cli {

// Writes to standard output the bytes that the rewriter would write for a
// file holding standard input, a block at a time as the input comes, in
// bounded memory and without a temporary file. The output ends where the
// text does, at the first 0x1A; an input that goes on after it ends with
// an error, as does a line that cannot be cleaned within the bound (a long
// line in markup mode from a pipe). Returns the exit status; throws
// IoError (a failed read or write).
int cleanStandardInput(const Options& options);
// As above, by the rules given.
int cleanStandardInput(const StreamRules& rules);

}  // namespace quorvin::cli
