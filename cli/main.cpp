// quorvin-clean: the command line of Quorvin.

#include <iostream>
#include <new>

#include "cli/error_text.h"
#include "cli/folder_run.h"
#include "cli/options.h"
#include "cli/remove_backups.h"
#include "cli/stdin_filter.h"
#include "cli/undo_preview.h"

int main(int argc, char** argv) {
  using namespace quorvin::cli;
  ParseResult parsed = parseOptions(argc, argv);
  if (!parsed.options) return parsed.exitStatus;
  const Options& options = *parsed.options;
  try {
    switch (options.mode) {
      case Mode::kStandardInput:
        return cleanStandardInput(options);
      case Mode::kRemoveBackups:
        return removeBackups();
      case Mode::kFolder:
        return runFolder(options);
      case Mode::kRestore:
        return restoreListed(options);
      case Mode::kDiff:
        return diffFolder(options);
    }
  } catch (...) {
    std::cout.flush();
    std::cerr << "quorvin-clean: " << describeError(std::current_exception()) << "\n";
  }
  return kExitRunError;
}
