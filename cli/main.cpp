// quorvin-clean: the command line of Quorvin.

#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/error_text.h"
#include "cli/folder_run.h"
#include "cli/options.h"
#include "cli/remove_backups.h"
#include "cli/run_output.h"
#include "cli/stdin_filter.h"
#include "cli/stdin_preview.h"
#include "cli/undo_preview.h"
#include "engine/io_error.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/process.h"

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
  // Messages and names as text: on a Windows console its characters.
  platform::useTextStreams();
  // Names as the file layer spells them: on Windows every name, also one
  // the code page cannot hold.
  std::vector<std::string> arguments = platform::programArguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  ParseResult parsed = parseOptions(static_cast<int>(arguments.size()), pointers.data());
  if (!parsed.options) return finishOutput(parsed.exitStatus);
  const int status = runMode(*parsed.options);
  // The filter writes through its own stream and checks each write itself.
  const Options& options = *parsed.options;
  if (options.mode == Mode::kClean && options.standardInput() && !options.check && !options.diff)
    return status;
  return finishOutput(status);
}
