#pragma once
// --check - and --diff -: what cleaning standard input would change.

#include "cli/options.h"

namespace quorvin::cli {

// --check -: reads standard input as the filter would clean it, and tells,
// as --check tells of a file named "-", whether cleaning would change it.
int checkStandardInput(const Options& options);

// --diff -: the diff of standard input against its cleaned form, the input
// kept in a temporary file while the diff is made (it is read twice).
int diffStandardInput(const Options& options);

}  // namespace quorvin::cli
