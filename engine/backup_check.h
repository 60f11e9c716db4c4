#pragma once
// Whether a backup that the backup list names is one that a run made,
// checked when a command is about to use it, and the list's lines gathered
// by the backup they name.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backup_record.h"
#include "platform/file_system.h"

namespace quorvin {

// True for a path that names one place whatever the current folder is.
bool isAbsolutePath(std::string_view path);

// Both paths name one existing file (a file and a backup that is still its
// second name, say).
bool sameFile(const std::string& a, const std::string& b);

// The file whose backup path is: path without the list's backup suffix, in
// its plain spelling (plainPath). "" when path is no backup a run can have
// listed: not absolute, holding an empty, "." or ".." step, a byte a name
// cannot hold, or no name before the suffix.
std::string backedUpFile(std::string_view backup);

// The folder of a file that the list names, held open, and the names in it
// of the file and of the backup a run made of it.
struct ListedPlace {
  std::unique_ptr<platform::Folder> folder;
  std::string file;
  std::string backup;  // the file's name with the rewriter's backup suffix
};

// Opens the folder of file (a path as backedUpFile gives it) however deep
// it lies: through open folders, never as one long path. Returns 0 or the
// error number of the open, 3 when a folder on the way is gone.
int openListedPlace(const std::string& file, ListedPlace* out);

// True for the error numbers of a name or path that leads nowhere.
bool isGone(int rc);

enum class BackupCheck {
  kMade,         // the backup the run made, as it made it
  kMissing,      // nothing under the backup's name, or no folder it could be in
  kNotMade,      // something else, or nothing that can be told from something else
  kUnreachable,  // its folder or name could not be looked at (see the error)
};

// A record's backup is the one its run made when its path is a backup's
// path (see backedUpFile) and it is a regular file (not a link) that is the
// file the record names: same volume and index, size and last write time.
// An earlier version's entry recorded none of that: its backup counts as
// made by a run when it is a regular file and the file beside it is what
// cleaning the backup gives (see isCleanedFormOf). error, when given, gets
// the error number of kUnreachable.
BackupCheck checkListedBackup(const ListLine& line, int* error = nullptr);

// The lines that name one backup, in the list's order.
struct ListedBackup {
  std::string backup;  // as the first of its lines spells it; the line's text when unreadable
  std::string file;    // backedUpFile(backup)
  std::vector<const ListLine*> lines;
};

// What the lines that name one backup tell together, the backup looked at
// in place (see openListedPlace): made when one of them shows the backup
// made, missing when each finds nothing there.
BackupCheck checkListedBackup(const ListedBackup& listed, ListedPlace& place, int* error = nullptr);

// The list's lines gathered by the backup they name, in the order of each
// backup's first line: the same spelling, or one that differs only in case
// where the file system finds one file under both. Each unreadable line is
// a ListedBackup of its own; empty lines are left out.
std::vector<ListedBackup> gatherListed(const ListText& list);

}  // namespace quorvin
