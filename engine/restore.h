#pragma once
// Undoing runs: putting the backups that the backup list names back under
// their files' names.

#include <cstddef>
#include <functional>
#include <string>

#include "engine/records.h"

namespace quorvin {

// What became of one file the backup list names.
struct RestoreReport {
  enum class Outcome {
    kRestored,       // the backup took the file's name; it exists no more
    kBackupMissing,  // nothing to put back
    kEdited,         // the file is not what a run wrote from its backup
    kFileMissing,    // the file is gone
    kFailed,         // the backup could not take the file's name
    kNotMade,        // no backup that a run made, or none that can be told from one
    kRunGoing,       // the run that made it is still going
  };
  std::string file;
  std::string backup;
  Outcome outcome = Outcome::kRestored;
  std::string reason;  // in words, for every outcome but kRestored
};

struct RestoreCounts {
  size_t listed = 0;  // distinct backups the list names
  size_t restored = 0;
  size_t leftAlone = 0;
};

// True when the content of current is what cleaning backup gives, in markup
// or plain mode, with every line end made CR LF or with the line ends kept.
// Throws IoError when either file cannot be read.
bool isCleanedFormOf(const std::string& current, const std::string& backup);

// Reads the backup list in state.WindowsFolder and puts each listed backup
// that a run that is over made (see checkListedBackup) back in the place of
// its file in one atomic step, the file's attributes and permissions carried
// over. Each backup is handled once, in the order of its first entry; one
// that its run recorded but never made, the file being still as recorded,
// needs nothing and is not reported. A file
// that was edited since (see isCleanedFormOf) or is gone is left alone
// unless force is set; a missing backup, one no run made, one that a run
// still going made, and one of an earlier version's list whose file is not
// its cleaned form are left alone always. Afterwards the list no longer
// names what was restored or is gone; the rest stays listed, so that a
// later forced restore or a removal of the backups still finds it. report,
// when given, hears of every backup in order. Throws IoError when the list
// cannot be read ("File not found" with no list) or written.
RestoreCounts restoreBackups(const AppState& state, bool force,
                             const std::function<void(const RestoreReport&)>& report = {});

}  // namespace quorvin
