#pragma once
// Undoing runs: putting the backups that the backup list names back under
// their files' names.

#include <cstddef>
#include <functional>
#include <string>

#include "engine/records.h"
#include "platform/file_system.h"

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

// How the content of a file stands to that of its backup.
enum class BackupRelation {
  kSame,     // the backup's bytes
  kCleaned,  // what cleaning the backup gives (see isCleanedFormOf)
  // The one partly written over the other from the start, at the same
  // offsets: the backup up to some offset, then a cleaned form of it, then
  // the backup again (any part may be empty), and the file's size the one
  // of them that it was, or where the writes stopped. That is what a file
  // written in place (a run's cleaned text, or a restore's backup) holds
  // when the writes were cut short, before or after the cut to size.
  kBetween,
  kOther,  // anything else: an edit
};
// Compares the files file and backup of folder. Throws IoError when either
// cannot be read.
BackupRelation relationToBackup(platform::Folder& folder, const std::string& file,
                                const std::string& backup);

// Reads the backup list in state.WindowsFolder and puts each listed backup
// that a run that is over made (see checkListedBackup) back in the place of
// its file, the file's attributes and permissions carried over: in one
// atomic step, or, for a file with several names, written over the file in
// place so that every name sees it. Each backup is handled once, in the
// order of its first entry, its folder reached however deep it lies. What
// needs nothing is not reported: a backup that its run recorded but never
// made, the file still holding what the record names. A file that was
// edited since (see relationToBackup: neither its backup, its cleaned form
// nor between them) or is gone is left alone unless force is set; a
// missing backup, one no run made, one that a run still going made, one
// that cannot be reached, and one of an earlier version's list whose file is
// not its cleaned form are left alone always. A file that holds what its
// backup holds only loses the backup. Afterwards the list no longer names
// what was restored or is gone; the rest stays listed, so that a later
// forced restore or a removal of the backups still finds it. Attributes
// that a killed run or restore cleared are put back first. report, when
// given, hears of every backup in order. A missing list names nothing.
// Throws IoError when the list cannot be read or written.
RestoreCounts restoreBackups(const AppState& state, bool force,
                             const std::function<void(const RestoreReport&)>& report = {});

}  // namespace quorvin
