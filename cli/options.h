#pragma once
// The command line of quorvin-clean: what it asks for, and the text of --help.

#include <optional>
#include <string>
#include <vector>

#include "engine/clean_rules.h"

namespace quorvin::cli {

// Exit statuses, as --help, the manual page and the README give them. When
// several hold, the highest is the one given.
inline constexpr int kExitDone = 0;
inline constexpr int kExitChanges = 1;  // --check or --diff found files that would change
inline constexpr int kExitUsage = 2;    // also: a FOLDER in which no file matches the masks
inline constexpr int kExitRunError = 3;

enum class Mode { kClean, kRemoveBackups, kRestore };

// The masks a run takes when none is given, and those of --like-window.
inline constexpr const char* kDefaultMasks = "*.htm;*.html";
inline constexpr const char* kWindowMask = "*.HTM";

struct Options {
  Mode mode = Mode::kClean;
  bool check = false;  // kClean: change nothing, tell what would change
  bool diff = false;   // kClean: change nothing, print a diff
  // kClean: the FOLDER and FILE operands as given, or "-" alone (standard input).
  std::vector<std::string> operands;
  std::vector<std::string> masks;  // each mask of every --mask list; never empty
  // The HTML-aware cleaner, and each file's own line ends (kKeep for a text
  // with LF and no CR, else the window's CR LF) unless the options say other.
  CleanRules rules{Markup::kHtml, LineEnds::kSystem, true};
  // The window's rules: every matched file rewritten, an older backup
  // deleted also without backups (and the defaults of markup, line ends,
  // mask, --fail-fast and --break-links that the window has).
  bool likeWindow = false;
  bool allowNoMatch = false;
  bool failFast = false;
  bool breakLinks = false;
  bool noSubfolders = false;
  bool noBackup = false;
  bool skipProtected = false;
  bool json = false;
  bool quiet = false;
  unsigned jobs = 0;           // 0: one per core
  bool force = false;          // --restore: also edited and missing files
  std::string color = "auto";  // --diff: always, never, or auto (when a terminal)

  bool standardInput() const { return operands.size() == 1 && operands[0] == "-"; }
  // The masks as one list, as a message names them.
  std::string maskList() const;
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

// Whether --diff colours its output: --color always or never; with auto,
// when standard output is a terminal and NO_COLOR is unset or empty.
bool diffInColour(const Options& options);

}  // namespace quorvin::cli
