#pragma once
// The backup list: a record, in the Windows folder, of the backups that runs
// made, so that they can be deleted or put back later, by this process or
// another. Each open of the list is a run of its own; its records say which
// file each backup is, so that nothing but a backup a run made is ever
// touched, and each reaches the disk before its backup is made, so that the
// list names every backup even of a process that died. Any number of
// processes may use one list at once: every change happens under the list's
// lock, and a run holds a mark while it is open, by which the others know
// that its records are still in use.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "engine/backup_record.h"
#include "engine/records.h"
#include "platform/file_system.h"
#include "platform/locks.h"

namespace quorvin {

// What became of one backup that a removal found listed.
struct RemovalReport {
  enum class Outcome { kRemoved, kLeftAlone };
  std::string backup;  // as the list spells it
  Outcome outcome = Outcome::kRemoved;
  std::string reason;  // why it was left alone
};

struct RemovalCounts {
  size_t removed = 0;
  size_t leftAlone = 0;
};

// The reasons for leaving a listed backup alone.
inline constexpr const char* kNotMadeByARun = "not a backup Quorvin made";
inline constexpr const char* kRunStillGoing = "the run that made it is still going";
inline constexpr const char* kOnlyWholeCopy =
    "its file was left partly written; --restore puts it back";
// The error of a list that another program holds (32, a sharing violation).
inline constexpr const char* kAnotherRunGoing = "Another run is in progress";
// The error of a folder the list cannot be kept in, told with its path.
#ifdef _WIN32
inline constexpr const char* kListFolderUnwritable = "Windows folder cannot be written";
#else
inline constexpr const char* kListFolderUnwritable = "State folder cannot be written";
#endif

// Which run made the file that stands under a backup's name now, as far as
// the list tells (see BackupList::makerOf).
enum class BackupMaker {
  kNone,      // no record names it as it is: the user's own file, say
  kThisRun,   // the run of this list that is open
  kRunGoing,  // another run beside this one: still going, or over since this one began
  kRunOver,   // a run that was over when this one began: an older backup, to replace
};

class BackupList {
 public:
  // The list's file name, one spelling everywhere.
  static constexpr const char* kFileName = "quorvin1.tmp";

  // Uses state.WindowsFolder and keeps state.BackupListOpen true exactly
  // while the list is open, that is while a run of it goes on.
  explicit BackupList(AppState& state);
  ~BackupList();  // closes the list
  BackupList(const BackupList&) = delete;
  BackupList& operator=(const BackupList&) = delete;

  // Starts a run of the list, ending one that is open. Makes the list file
  // (with no record) when there is none, and fails as writing it would fail
  // (a read-only list; a folder that is missing or read-only, told as
  // kListFolderUnwritable with the folder's path); changes nothing else:
  // the records of earlier runs go only with this run's first backup.
  void OpenBackupList();
  // Records the backup about to be made under backupPath (FILE plus the
  // list's suffix; a relative path is taken from the current folder) of the
  // file as content stamps it. Returns once the record is on the disk. The
  // run's first record replaces the records of the runs that were over
  // when the run began (at OpenBackupList, or now when this starts it);
  // those of runs still going, or that went on meanwhile, stay. Starts a
  // run when none is open. Safe to call from several threads at once.
  void AppendBackup(const std::string& backupPath, const platform::FileStamp& content);
  // Takes back this run's record of a backup that AppendBackup recorded
  // but that was not made after all, so that the list never names it.
  // Throws IoError when the list cannot be written.
  void WithdrawBackup(const std::string& backupPath, const platform::FileStamp& content);
  // Ends the run, if one is open; its records stay, as a run's that is over.
  void CloseBackupList();
  // Which run made the file that stands under backupPath (FILE plus the
  // list's suffix) with the stamp now: a record under that name of that
  // file with that size and last write time, as --restore checks one, or an
  // earlier version's entry that checks as a run's. The records of runs
  // that were over when this run's first backup dropped them still count;
  // a run counts as beside this one unless it was over when this run
  // began (OpenBackupList, else its first backup) and first read the list.
  // Reads the list only when others changed it since it was last read.
  // Safe to call from several threads at once.
  BackupMaker makerOf(const std::string& backupPath, const platform::FileStamp& now);
  // The Remove .BAK button: ends the run, then removes the backups that the
  // runs of this object recorded, as removeListedBackups does; those of
  // other runs and programs are not its to touch. Throws IoError "File not
  // found" when there is no list.
  void RemoveListedBackups();
  // Ends the run and drops the records that this object's runs made; the
  // list file goes when nothing is left in it. Failures are ignored.
  void DiscardBackupList();

  bool BackupListOpen() const { return state_.BackupListOpen; }
  // WindowsFolder + the list's file name.
  std::string path() const;

 private:
  std::string folder() const { return state_.WindowsFolder; }
  void startRun();
  void endRun();
  void startAfresh(const std::string& line);
  BackupRecord recordOf(const std::string& backupPath, const platform::FileStamp& content) const;
  std::unique_ptr<platform::File> appendRecord(const std::string& line);
  struct Known;
  void learn(const ListText& list);
  bool readKnown();
  std::optional<BackupMaker> knownMaker(const std::string& backupPath,
                                        const platform::FileStamp& now);

  AppState& state_;
  std::mutex mutex_;
  std::string run_;                           // the open run, "" when none is
  std::unique_ptr<platform::HeldLock> mark_;  // from the run's first record on
  bool first_ = false;                        // the run has listed nothing yet
  std::set<std::string> ownRuns_;             // every run this object started
  std::unique_ptr<Known> known_;              // the records read and made, for makerOf
};

// Reading and changing a list that may be in use by others, each under the
// list's lock. windowsFolder ends in a separator.

// Deletes every listed backup that a run that is over made (see
// checkListedBackup), each reached however deep it lies, and drops from the
// list what it deleted and whatever is gone; the rest is left alone and
// stays listed: among it a backup that cannot be reached, and one whose
// file is between it and its cleaned form (see relationToBackup), which
// only the backup can still make whole. When runs is given, only the
// records of those runs are looked at. report, when given, hears of every
// backup looked at but those already gone. A missing list names nothing.
// Throws IoError when the list cannot be read or written.
RemovalCounts removeListedBackups(const std::string& windowsFolder,
                                  const std::function<void(const RemovalReport&)>& report = {},
                                  const std::set<std::string>* runs = nullptr);
// The list as it stands. Throws IoError, "File not found" when there is none.
ListText readBackupList(const std::string& windowsFolder);
// The same; false, and out untouched, when there is no list.
bool readBackupListIfAny(const std::string& windowsFolder, ListText* out);
// Drops the lines whose text is in drop, keeping every other line, also one
// added since the list was read; the list goes when nothing is left in it.
// Does nothing when there is no list. Throws IoError when the list cannot
// be written.
void dropListed(const std::string& windowsFolder, const std::set<std::string>& drop);
// True while the run that made a record is going on.
bool runGoing(const std::string& windowsFolder, const std::string& run);

}  // namespace quorvin
