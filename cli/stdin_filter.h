#pragma once
// quorvin-clean -: standard input cleaned to standard output as it streams;
// --check - and --diff -: what cleaning it would change.

#include "cli/options.h"

namespace quorvin::cli {

// Writes to standard output the bytes that a run would write for a file
// holding standard input, a block at a time as the input comes, in bounded
// memory and without a temporary file. With --line-ends=auto the line ends
// are decided on the first 64 KiB of the input. The output ends where the
// text does, at the first 0x1A; an input that goes on after it ends with
// an error, as does a line that cannot be cleaned within the bound (a long
// line in the window's markup mode from a pipe). Returns the exit status;
// throws IoError (a failed read or write).
int cleanStandardInput(const Options& options);

// --check -: reads standard input as the filter would clean it, and tells,
// as --check tells of a file named "-", whether cleaning would change it.
int checkStandardInput(const Options& options);

// --diff -: the diff of standard input against its cleaned form, the input
// kept in a temporary file while the diff is made (it is read twice).
int diffStandardInput(const Options& options);

}  // namespace quorvin::cli
