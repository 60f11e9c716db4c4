#pragma once
// Cleaning one file in place, and the folder walk that hands files to it.

#include <functional>
#include <string>

#include "engine/backup_list.h"
#include "engine/run_view.h"
#include "engine/text_lines.h"
#include "platform/file_system.h"
#include "engine/records.h"

namespace quorvin {

class DeferredRemover;

// The scratch file that a folder holds while one of its files is rewritten.
inline constexpr const char* kScratchName = "QUORVIN2.TMP";
// Where a job keeps what it is about to delete (a replaced file's old
// content without backups, an older backup with them) until the delete:
// its scratch name with ".OLD" before ".TMP" ("QUORVIN2.OLD.TMP"), a scratch
// file like the other. Only a process that dies in between leaves it, and
// the job of that name removes it when it next cleans a file in that folder.
std::string asideName(const std::string& scratchName);

// The suffix of a backup: the file's complete name with it appended.
inline constexpr const char* kBackupSuffix = ".bak";
// The suffix of a backup as the backup list names it. One spelling with the
// file really made where names tell case apart.
#ifdef _WIN32
inline constexpr const char* kBackupListSuffix = ".BAK";
#else
inline constexpr const char* kBackupListSuffix = kBackupSuffix;
#endif

// Everything one run shares. cl may run on several threads at once for
// different files when each job has its own RunContext with its own state,
// view and scratch name; only the BackupList may be shared (it locks).
struct RunContext {
  const Settings& settings;  // ProcessProtected, KeepBackups, MarkupMode
  AppState& state;           // BytesBefore, BytesAfter
  RunView& view;
  BackupList& backups;
  std::string scratchName = kScratchName;
  LineEnds lineEnds = LineEnds::kSystem;
  // Read and clean, but write, create, rename and change nothing: no scratch
  // file, no backup, no attribute, no delete of the scratch name. Progress,
  // totals and the totals label are updated as if the file had been cleaned,
  // and fileDone reports the size the file would have.
  bool dryRun = false;
  // When set, cl gives what it would delete (the old content, without
  // backups; an older backup) the aside name and leaves the delete of that
  // name to the remover, so that freeing the blocks overlaps the next file.
  // Unset, the old content still keeps the aside name through the replace
  // and is deleted at once after it.
  // Whoever owns the remover waits for it before the run counts as done.
  DeferredRemover* remover = nullptr;
  // The folder whose aside name this job last cleared of leftovers.
  std::string asideSwept = {};
  // When set, the walk calls it once for every folder (base ends in a
  // separator) before the folder's file pass lists its entries.
  std::function<void(const std::string& base)> beforeFolder = {};
};

// cl: cleans the file folder + entry.name in place (folder ends in a
// separator), through the scratch file, keeping a backup when asked.
void cl(RunContext& run, const std::string& folder, const platform::FolderEntry& entry);

// The base of the walk's paths: folder with a separator added unless it
// already ends in one.
std::string walkBase(const std::string& folder);

// Visits the files the walk would hand to cl, in the walk's order, without
// cleaning: for every folder the file pass over the view's mask (read afresh
// per folder), then, when descend is true, every subfolder the same way,
// depth first. Each folder's entries are listed before the first is visited,
// after run.beforeFolder, when set, was called for it.
// base ends in a separator; base + entry.name is the file's path.
using WalkVisitor =
    std::function<void(const std::string& base, const platform::FolderEntry& entry)>;
void walkFiles(RunContext& run, const std::string& folder, bool descend, const WalkVisitor& visit);

// clzml_: the folder walk: cleans the files of folder that match the view's
// mask, then, when descend is true, every subfolder the same way, depth first.
void clzml_(RunContext& run, const std::string& folder, bool descend);

}  // namespace quorvin
