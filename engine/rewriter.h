#pragma once
// Cleaning one file in place, and the folder walk that hands files to it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backup_list.h"
#include "engine/clean_rules.h"
#include "engine/io_error.h"
#include "engine/line_cleaner.h"
#include "engine/records.h"
#include "engine/run_view.h"
#include "engine/scratch_names.h"
#include "engine/text_lines.h"
#include "engine/walk.h"
#include "platform/file_system.h"

namespace quorvin {

class DeferredRemover;

// The suffix of a backup: the file's complete name with it appended.
inline constexpr const char* kBackupSuffix = ".bak";
// The suffix of a backup as the backup list names it. One spelling with the
// file really made where names tell case apart.
#ifdef _WIN32
inline constexpr const char* kBackupListSuffix = ".BAK";
#else
inline constexpr const char* kBackupListSuffix = kBackupSuffix;
#endif

// Why a file is passed over when another run cleans it at the same moment.
inline constexpr const char* kCleanedByAnotherRun = "being cleaned by another run";

class HtmlCleaner;

// One file's cleaner by rules.markup, a line at a time, with the state
// that the file's lines share.
class FileCleaner {
 public:
  explicit FileCleaner(const CleanRules& rules);
  ~FileCleaner();
  FileCleaner(FileCleaner&&) noexcept;
  FileCleaner& operator=(FileCleaner&&) = delete;

  // The cleaned form of the next line, into out.
  void clean(std::string_view line, std::string& out);

 private:
  Markup markup_;
  CleanState state_;
  std::unique_ptr<HtmlCleaner> html_;
};

// An error that ends a run even when the run goes on past files that fail:
// the backup list could not be written, so that no later backup could be
// undone.
class RunError : public IoError {
 public:
  using IoError::IoError;
  // The same error, its message and path kept, as one that ends the run.
  explicit RunError(const IoError& error) : IoError(error) {}
};

struct RunContext;
// True when error ends the run: always with RunContext::endAtFirstError,
// else only a RunError.
bool endsTheRun(const RunContext& run, std::exception_ptr error);

// Everything one run shares. cl may run on several threads at once for
// different files when each job has its own RunContext with its own state,
// view and scratch name; only the BackupList may be shared (it locks).
struct RunContext {
  const Settings& settings;  // ProcessProtected, KeepBackups, MarkupMode
  AppState& state;           // BytesBefore, BytesAfter
  RunView& view;
  BackupList& backups;
  std::string scratchName = jobScratchName(0);
  // How files are cleaned; rules.markup applies where settings.MarkupMode
  // is set, and a file is cleaned in plain mode where it is not.
  CleanRules rules = {};
  // Read and clean, but write, create, rename and change nothing: no scratch
  // file, no backup, no attribute, no delete of the scratch name, no claim.
  // Progress, totals and the totals label are updated as if the file had been
  // cleaned, and fileDone reports the size the file would have.
  bool dryRun = false;
  // When set, cl gives what it would delete (the old content, without
  // backups; an older backup) the aside name and leaves the delete of that
  // name to the remover, so that freeing the blocks overlaps the next file.
  // Unset, the old content still keeps the aside name through the replace
  // and is deleted at once after it.
  // Whoever owns the remover waits for it before the run counts as done.
  DeferredRemover* remover = nullptr;

  // Where the command line's rules differ from the window's; each default
  // here is the window's.
  // A file whose cleaned bytes are its content is still replaced (false: it
  // is left as it was, reported kUnchanged, its backup kept).
  bool rewriteUnchanged = true;
  // FILE.bak goes whenever FILE is cleaned, also without backups (false:
  // without backups it is left alone).
  bool deleteOlderBackup = true;
  // A file or folder that fails ends the run (false: it is reported, through
  // fileDone or folderFailed, and the run goes on; a RunError still ends it).
  bool endAtFirstError = true;
  // A file with several names (hard links) gets a new file under this name
  // and the others keep the old content (false: with backups it is cleaned
  // in place once its backup copy is complete and on the disk, so that every
  // name sees the cleaned content; without, it is passed over).
  bool breakLinks = true;
  // When set, prepareRewrite stops at a file with several names, leaving it
  // as it found it, and sets *foundSeveralNames: a parallel run cleans such
  // a file at its turn with no other job at work, since another job may hold
  // the same file through another of its names.
  bool* foundSeveralNames = nullptr;
};

// A file read and cleaned into its scratch file, nothing else changed yet.
class PreparedRewrite;
struct PreparedRewriteDeleter {
  void operator()(PreparedRewrite* rewrite) const;
};
using Prepared = std::unique_ptr<PreparedRewrite, PreparedRewriteDeleter>;

// The two halves of cl, for a folder claimed as cl's second form wants it.
// prepareRewrite does everything before the first change in the folder
// (filling report as far as it goes) and returns what is left to do; or
// nothing, when the file is done with: passed over, or read by the dry run.
// run.scratchName is the name its scratch file takes. commitRewrite does the
// rest, on any thread, using of run only settings, backups and remover.
// Neither shows anything or adds to the totals: cl does that around them. Both throw IoError as cl
// does; destroying a prepared rewrite that was not committed leaves the file as it was.
Prepared prepareRewrite(RunContext& run, const std::shared_ptr<platform::Folder>& folder,
                        const platform::FolderEntry& entry, FileReport& report);
void commitRewrite(PreparedRewrite& rewrite, FileReport& report);
// With backups, the cleaned file on the disk and its scratch file closed,
// as commitRewrite first makes it, so that a machine that goes down finds
// under the file's name the cleaned text, or the old one, which the backup
// holds: never a file whose bytes had not reached the disk. Throws IoError
// as commitRewrite would. A batch syncs its files first, then its records.
void syncCleaned(PreparedRewrite& rewrite);
// With backups: the records of the backups that committing rewrites (of
// one run, about to be committed in this order) will make, on the disk
// with one write and one sync of the list for all of them, so that each
// commit finds its record made. A commit that makes no backup after all,
// and a rewrite destroyed uncommitted, takes its record back. Throws
// RunError when the list cannot be written.
void recordBackups(const std::vector<PreparedRewrite*>& rewrites);

// cl: cleans the file folder + entry.name in place (folder ends in a
// separator), through the scratch file, keeping a backup when asked.
void cl(RunContext& run, const std::string& folder, const platform::FolderEntry& entry);
// The same for a file of a folder held open, which the caller has counted
// this run among those at work in (Folder::share, as the walk does), unless
// run.dryRun.
void cl(RunContext& run, const std::shared_ptr<platform::Folder>& folder,
        const platform::FolderEntry& entry);

}  // namespace quorvin
