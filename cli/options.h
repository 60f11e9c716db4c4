#pragma once
// The command line of quorvin-clean: what it asks for, and the text of --help.

#include <optional>
#include <string>

namespace quorvin::cli {

// Exit statuses, as --help, the manual page and the README give them.
inline constexpr int kExitDone = 0;
inline constexpr int kExitChanges = 1;  // --check found files that would change
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRunError = 3;

enum class Mode { kStandardInput, kFolder, kRemoveBackups, kRestore, kDiff };

struct Options {
  Mode mode = Mode::kFolder;
  std::string folder;  // kFolder, kDiff: as given
  std::string mask = "*.HTM";
  bool plain = false;
  bool noSubfolders = false;
  bool noBackup = false;
  bool skipProtected = false;
  bool keepLineEnds = false;
  bool check = false;
  bool json = false;
  bool quiet = false;
  unsigned jobs = 0;           // 0: one per core
  bool force = false;          // --restore: also edited and missing files
  std::string color = "auto";  // --diff: always, never, or auto (when a terminal)
};

// The outcome of reading argv: options to run with, or a status to exit
// with at once (after --help, --version or a usage error, whose text has
// already been printed).
struct ParseResult {
  std::optional<Options> options;
  int exitStatus = kExitDone;
};

ParseResult parseOptions(int argc, char** argv);

// The full --help text.
const char* helpText();
// One line that points at --help, printed after a usage error.
const char* usageLine();

}  // namespace quorvin::cli
