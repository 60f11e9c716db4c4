#pragma once
// quorvin-clean -: standard input cleaned to standard output.

#include "cli/options.h"

namespace quorvin::cli {

// Writes to standard output the bytes that the rewriter would write for a
// file holding standard input; an input with bytes after its first 0x1A,
// which the rewriter leaves alone, is copied unchanged with a warning.
// Returns the exit status; throws IoError.
int cleanStandardInput(const Options& options);

}  // namespace quorvin::cli
