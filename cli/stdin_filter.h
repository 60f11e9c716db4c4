#pragma once
// quorvin-clean -: standard input cleaned to standard output as it streams.

#include "cli/options.h"
#include "engine/stream_cleaner.h"

namespace quorvin::cli {

// Writes to standard output the bytes that a run would write for a file
// holding standard input, a block at a time as the input comes, in bounded
// memory and without a temporary file. With --line-ends=auto the line ends
// are decided on the first bytes of the input (those read until
// a line end shows, at most 64 KiB). The output ends where the
// text does, at the first 0x1A; an input that goes on after it ends with
// an error, as does a line that cannot be cleaned within the bound (a long
// line in the window's markup mode from a pipe). Returns the exit status;
// throws IoError (a failed read or write).
int cleanStandardInput(const Options& options);
// As above, by the rules given.
int cleanStandardInput(const CleanRules& rules);

// Standard input cleaned into sink as the options say, its line ends
// decided as above. Throws LineTooLong and IoError.
StreamResult cleanStandardInput(const Options& options, ByteSink& sink);

// Says on standard error that the line is too long for the filter; returns
// the exit status.
int lineTooLongError(const LineTooLong& e);

}  // namespace quorvin::cli
