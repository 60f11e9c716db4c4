// quorvin-clean: the command line of Quorvin.

#include <cstdio>
#include <iostream>
#include <new>

#include "cli/error_text.h"
#include "cli/folder_run.h"
#include "cli/options.h"
#include "cli/remove_backups.h"
#include "cli/run_output.h"
#include "cli/stdin_filter.h"
#include "cli/stdin_preview.h"
#include "cli/undo_preview.h"
#include "engine/io_error.h"
#include "platform/file_system.h"

namespace {

using namespace quorvin;

// What every mode but the filter leaves in standard output's buffer goes
// out here; a write that failed on the way, or now, makes the exit status
// 3, as cat's does, and is told unless the run already ended in an error.
int finishOutput(int status) {
  const bool flushed = cli::writeStandardOutput({}, true);
  if (!flushed || std::ferror(stdout) || !std::cout) {
    if (status != cli::kExitRunError) {
      // The first failure's number, where it was seen; a write fault where
      // stdio kept only the failure.
      const int code = cli::standardOutputError();
      IoError error(code != 0 ? code : platform::err::kWriteFault, "standard output");
      std::cerr << "quorvin-clean: " << cli::describeError(error) << "\n";
    }
    status = cli::kExitRunError;
  }
  std::cerr.flush();
  if (std::ferror(stderr) || !std::cerr) status = cli::kExitRunError;
  return status;
}

int runMode(const cli::Options& options) {
  using namespace quorvin::cli;
  try {
    switch (options.mode) {
      case Mode::kRemoveBackups:
        return removeBackups();
      case Mode::kRestore:
        return restoreListed(options);
      case Mode::kClean:
        if (options.standardInput()) {
          if (options.diff) return diffStandardInput(options);
          if (options.check) return checkStandardInput(options);
          return cleanStandardInput(options);
        }
        return options.diff ? diffFolder(options) : runFolder(options);
    }
  } catch (...) {
    std::cout.flush();
    std::cerr << "quorvin-clean: " << describeError(std::current_exception()) << "\n";
  }
  return kExitRunError;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvin::cli;
  ParseResult parsed = parseOptions(argc, argv);
  if (!parsed.options) return finishOutput(parsed.exitStatus);
  const int status = runMode(*parsed.options);
  // The filter writes through its own stream and checks each write itself.
  const Options& options = *parsed.options;
  if (options.mode == Mode::kClean && options.standardInput() && !options.check && !options.diff)
    return status;
  return finishOutput(status);
}
