#include "engine/rewriter.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/attribute_journal.h"
#include "engine/clean_pipeline.h"
#include "engine/deferred_remover.h"
#include "engine/html_cleaner.h"
#include "engine/io_error.h"
#include "engine/line_cleaner.h"
#include "engine/percent.h"
#include "engine/restore.h"
#include "platform/ascii.h"
#include "platform/names.h"
#include "platform/process.h"

namespace quorvin {
namespace {

namespace pf = platform;
using Status = FileReport::Status;

// Creates a file of this run under name. Only this run makes files of its
// names, so whatever is under it is a leftover of this run's own failed
// delete, or was put there by someone else: it goes.
int createOwn(pf::Folder& folder, const std::string& name, std::unique_ptr<pf::File>* file) {
  int rc = folder.open(name, pf::kWrite, pf::kShareRead, pf::Disposition::kCreateNew, file);
  if (rc == pf::err::kAlreadyExists) {
    const int removed = folder.removeOwn(name);
    // Something stays under the name: the create then fails as that file's
    // state dictates (32 when it is the file being read).
    rc = removed == 0 || removed == pf::err::kFileNotFound
             ? folder.open(name, pf::kWrite, pf::kShareRead, pf::Disposition::kCreateNew, file)
             : removed;
  }
  return rc;
}

// True when name still holds the file as the stamp tells it: another
// program that wrote to it meanwhile would lose those bytes to the replace.
// Looking just before the replace (or the put-back) narrows the time in
// which a write can still be lost to the few instructions between the look
// and the replace; nothing short of keeping others from writing closes it.
bool sameAsStamped(pf::Folder& folder, const std::string& name, const pf::FileStamp& stamp) {
  pf::FileInfo now;
  return folder.stat(name, &now) == 0 && now.stamp == stamp;
}

// Whether name still leads to the file of stamp, whatever its content.
bool sameFile(pf::Folder& folder, const std::string& name, const pf::FileStamp& stamp) {
  pf::FileInfo now;
  return folder.stat(name, &now) == 0 && now.stamp.sameFileAs(stamp);
}

// The aside name that goes with a scratch name, ready for use: a delete of
// it that the remover has in hand is done. "" when the file in hand has that
// name, which is never removed.
std::string readyAsideName(RunContext& run, const std::string& scratch, const std::string& inHand) {
  std::string aside = asideName(scratch);
  // Names the same but for case are one file where names do not tell case apart.
  if (pf::equalsIgnoringAsciiCase(inHand, aside)) return {};
  if (run.remover) run.remover->waitFor(aside);
  return aside;
}

// Gives a file the aside name by take (a rename, a link, a move). Only this
// run makes files of its names, so a file that is there already was left
// by a delete of its own that failed: it goes, and take is tried again.
template <typename Take>
int intoAside(pf::Folder& folder, const std::string& aside, const Take& take) {
  int rc = take();
  if (rc == pf::err::kAlreadyExists && folder.removeOwn(aside) == 0) rc = take();
  return rc;
}

constexpr const char* kChanged = "changed while it was cleaned";
constexpr const char* kNotQuorvinsBackup = "backup name taken by a file Quorvin did not make";
constexpr const char* kCleanedByThisRun = "cleaned already by this run";
constexpr const char* kOwnBackup = "a backup this run made";
constexpr const char* kGoneBeforeItsTurn = "gone before its turn";
constexpr const char* kAttributesNotKept = "extended attributes could not be kept";
constexpr const char* kAclNotKept = "ACL could not be kept";
constexpr const char* kNoBackup = "backup could not be made";
constexpr const char* kInUse = "in use by another program";
constexpr const char* kBackupNameTaken = "backup name is not a regular file";

// Any attribute but archive protects a file.
bool hasProtectedAttributes(const pf::FolderEntry& entry) {
  return entry.attributes != 0 && entry.attributes != pf::attr::kArchive;
}

void passOver(FileReport& report, std::string reason) {
  report.status = Status::kPassedOver;
  report.reason = std::move(reason);
}

void addToTotals(RunContext& run, int64_t sizeBefore, int64_t sizeAfter) {
  run.state.BytesBefore += sizeBefore;
  run.state.BytesAfter += sizeAfter;
  run.view.setTotals(totalsText(run.state.BytesAfter, run.state.BytesBefore));
}

// Why attributes could not be given to a file: an ACL, or the others.
const char* attributesReason(const std::vector<pf::ExtendedAttribute>& attributes) {
  for (const pf::ExtendedAttribute& a : attributes)
    if (a.name.starts_with("system.posix_acl")) return kAclNotKept;
  return kAttributesNotKept;
}

// How many names the file has, a backup name that is the file itself (left
// by a run that was stopped before its replace) not counted.
uint32_t namesOf(pf::Folder& folder, const std::string& name, const pf::FileInfo& file) {
  if (file.links <= 1) return file.links;
  if (sameFile(folder, name + kBackupSuffix, file.stamp)) return file.links - 1;
  return file.links;
}

// The rules a file of the run is cleaned by.
CleanRules rulesOf(const RunContext& run) {
  CleanRules rules = run.rules;
  if (!run.settings.MarkupMode) rules.markup = Markup::kPlain;
  return rules;
}

// Copies the bytes of from, from its start, to to, from where it stands.
int copyBytes(pf::File& from, pf::File& to) {
  if (int rc = from.seek(0)) return rc;
  std::vector<char> buffer(kTextBufferSize);
  for (;;) {
    size_t got = 0;
    if (int rc = from.read(buffer.data(), buffer.size(), &got)) return rc;
    if (got == 0) return pf::err::kSuccess;
    if (int rc = to.write(buffer.data(), got)) return rc;
  }
}

}  // namespace

FileCleaner::FileCleaner(const CleanRules& rules) : markup_(rules.markup) {
  if (markup_ == Markup::kHtml) html_ = std::make_unique<HtmlCleaner>();
}
FileCleaner::~FileCleaner() = default;
FileCleaner::FileCleaner(FileCleaner&&) noexcept = default;

void FileCleaner::clean(std::string_view line, std::string& out) {
  if (!html_) {
    cleanLine(line, markup_ == Markup::kClassic, state_, out);
    return;
  }
  out.clear();
  html_->clean(line, out);
  html_->endLine(out);
}

// The scratch file and what the clean made of the old file, while
// prepareRewrite runs. (Outside PreparedRewrite: a nested class's member initializers are
// not yet usable in the enclosing class, which std::optional needs.)
struct RewriteReading {
  std::unique_ptr<pf::File> scratch;  // none in a dry run
  StreamResult text;                  // what the clean read and wrote
};

// A file read and cleaned into its scratch file, with nothing else changed
// yet. What it holds until then goes with it: the scratch file (removed
// unless it took the file's name) and the claim on the old file.
class PreparedRewrite {
 public:
  PreparedRewrite(RunContext& run, std::shared_ptr<pf::Folder> folder, const pf::FolderEntry& entry,
                  std::string path)
      : run(run),
        folder(std::move(folder)),
        entry(entry),
        path(std::move(path)),
        scratch(run.scratchName),
        backup(entry.name + kBackupSuffix),
        isProtected(hasProtectedAttributes(entry)) {}
  ~PreparedRewrite() {
    // The files first, since an open file cannot be deleted; the claim last.
    reading.reset();
    old.reset();
    cleaned.reset();
    removeScratch();
    // Not committed, or left by an error: its record, when it has one and
    // no backup, goes as a commit would take it back. A list that cannot be
    // changed keeps it, which a restore finds with no backup and nothing to do.
    if (listed && aside == Aside::kNone) {
      try {
        run.backups.WithdrawBackup(path + kBackupListSuffix, before.stamp);
      } catch (const IoError&) {
      }
    }
  }
  PreparedRewrite(const PreparedRewrite&) = delete;
  PreparedRewrite& operator=(const PreparedRewrite&) = delete;

  void removeScratch() {
    if (scratchMade) folder->removeOwn(scratch);
    scratchMade = false;
  }
  // The cleaned text is the old one, byte for byte.
  bool unchanged() const { return identical && bytesOut == before.stamp.size; }

  // How the backup's name came to hold the old content.
  enum class Aside { kNone, kLinked, kRenamed };

  RunContext& run;
  const std::shared_ptr<pf::Folder> folder;
  const pf::FolderEntry entry;
  const std::string path;
  const std::string scratch;
  const std::string backup;  // the name of the file's backup
  const bool isProtected;
  bool scratchMade = false;           // and not yet under the file's name
  std::unique_ptr<pf::File> cleaned;  // the scratch file, open until its commit syncs it
  pf::FileInfo before;                // the old file as it was opened
  std::vector<pf::ExtendedAttribute> attributes;  // the old file's
  // Held until the cleaned file has replaced the old one and the old content
  // was found unchanged, so that another run passes the file over rather
  // than clean it at the same time.
  std::unique_ptr<pf::FileClaim> claim;
  std::unique_ptr<pf::File> old;  // the old file as opened, until it is read
  std::optional<RewriteReading> reading;
  bool inPlace = false;   // the cleaned text goes into the old file itself
  bool identical = true;  // the cleaned text is the old one
  int64_t bytesOut = 0;
  Aside aside = Aside::kNone;
  // The list holds a record of the backup that the old file's own name is
  // to become (made by recordBackups ahead of the commit, or by the commit),
  // which goes again unless the backup is made.
  bool listed = false;
  // What stood under the backup's name when prepareRewrite found that it
  // may go as an older backup.
  std::optional<pf::FileStamp> olderMayGo;
  // Without backups, the aside name that holds the old content through the
  // replace; "" when it could not be had.
  std::string oldName;
};

void PreparedRewriteDeleter::operator()(PreparedRewrite* rewrite) const {
  delete rewrite;
}

namespace {

using Aside = PreparedRewrite::Aside;

// The file as cleaned, or as the dry run would clean it.
void reportDone(const PreparedRewrite& rewrite, FileReport& report) {
  report.bytesAfter = rewrite.bytesOut;
  report.status = rewrite.unchanged() ? Status::kUnchanged : Status::kCleaned;
}

// True when the name still holds the file as it was read; else the file is
// passed over as changed.
bool stillAsRead(PreparedRewrite& rewrite, FileReport& report) {
  if (sameAsStamped(*rewrite.folder, rewrite.entry.name, rewrite.before.stamp)) return true;
  passOver(report, kChanged);
  return false;
}

// Gives file the old file's owner, permissions and extended attributes:
// the owner first, since a change of owner clears set-id bits that the
// permissions then put back; the attributes last, since an ACL sets the
// group bits. Returns why they could not be kept, or "".
std::string keepOwnership(pf::File& file, const PreparedRewrite& rewrite) {
  if (file.setOwner(rewrite.before) != 0) return "owner could not be kept";
  if (file.setPermissions(rewrite.before) != 0) return "permissions could not be kept";
  if (file.setExtendedAttributes(rewrite.attributes) != 0)
    return attributesReason(rewrite.attributes);
  return {};
}

// The checks that pass a file over before it is opened.
bool mayOpen(RunContext& run, pf::Folder& folder, const pf::FolderEntry& entry,
             FileReport& report) {
  // Names that Windows would take for a device or another file are never
  // handed to the system.
  if (const char* problem = pf::nameProblem(entry.name)) {
    passOver(report, problem);
    return false;
  }

  // A link, pipe, socket, device or folder is never opened or replaced. A
  // name that is gone altogether goes on, so that its open reports it.
  pf::FileInfo seen;
  if (folder.stat(entry.name, &seen) == 0 && !seen.regular) {
    passOver(report, "not a regular file");
    return false;
  }

  if (hasProtectedAttributes(entry) && !run.settings.ProcessProtected) {
    passOver(report, "protected attributes");
    return false;
  }
  return true;
}

// True for a name with the backup suffix after at least one byte.
bool isBackupName(std::string_view name) {
  const std::string key = pf::fileNameKey(name);
  const std::string suffix = pf::fileNameKey(kBackupSuffix);
  return key.size() > suffix.size() && key.ends_with(suffix);
}

// A backup that this run or a run beside it made is what that run's undo
// counts on: it is passed over, never cleaned. Only a run that keeps the
// list in view (the window, a run with backups) asks.
bool isBackupARunCountsOn(RunContext& run, FileReport& report, const pf::FileStamp& stamp) {
  if (run.state.WindowsFolder.empty() || !isBackupName(report.path)) return false;
  switch (run.backups.makerOf(report.path, stamp)) {
    case BackupMaker::kThisRun:
      passOver(report, kOwnBackup);
      return true;
    case BackupMaker::kRunGoing:
      passOver(report, kCleanedByAnotherRun);
      return true;
    case BackupMaker::kNone:
    case BackupMaker::kRunOver:
      break;
  }
  return false;
}

// Opens the file under the name the listing gave, for reading. Where a
// replace holds the name while it moves the old file aside (kOpensHoldNames),
// another run's replace leaves the name free for a moment before its
// cleaned file takes it: unless lookAgain is false, a name that is not
// found is looked for again for about a quarter of a second before its
// open fails.
int openListed(pf::Folder& folder, const std::string& name, bool lookAgain,
               std::unique_ptr<pf::File>* out) {
  int rc = folder.open(name, pf::kRead, pf::kShareRead, pf::Disposition::kOpenExisting, out);
  if (!pf::kOpensHoldNames || !lookAgain) return rc;
  for (const int wait : {1, 2, 4, 8, 16, 32, 64, 64, 64}) {
    if (rc != pf::err::kFileNotFound) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    rc = folder.open(name, pf::kRead, pf::kShareRead, pf::Disposition::kOpenExisting, out);
  }
  return rc;
}

// Opens the old file, claims it and learns what it is. Read access is all
// the rewrite needs of it, so a protected one is read as it is: nothing
// about it changes before the replace.
bool openAndClaim(PreparedRewrite& rewrite, FileReport& report) {
  RunContext& run = rewrite.run;
  pf::Folder& folder = *rewrite.folder;
  const std::string& name = rewrite.entry.name;
  // By the window's rules FILE.bak goes whenever FILE is cleaned: one that
  // is gone by its turn went so, by this run or another.
  const bool goesWithItsFile = run.deleteOlderBackup && isBackupName(name);
  if (int rc = openListed(folder, name, !goesWithItsFile, &rewrite.old)) {
    if (rc == pf::err::kFileNotFound && goesWithItsFile) {
      passOver(report, kGoneBeforeItsTurn);
      return false;
    }
    throw IoError(rc, rewrite.path);
  }
  // Claimed before anything is learnt of the file: a run that holds the
  // claim gives the file a second name for a while, which is not the user's.
  if (!run.dryRun && rewrite.old->claim(&rewrite.claim) == pf::err::kSharingViolation) {
    passOver(report, kCleanedByAnotherRun);
    return false;
  }
  pf::FileInfo& before = rewrite.before;
  if (int rc = rewrite.old->info(&before)) throw IoError(rc, rewrite.path);
  if (!before.regular) {
    passOver(report, "not a regular file");
    return false;
  }
  // The claim holds the file that was opened; it keeps the name only while
  // the name still leads there. A run that replaced the file between this
  // open and this claim made the old one a stranger, and a name given to
  // "the file" from here on would go to that run's file instead.
  if (!run.dryRun && !sameFile(folder, name, before.stamp)) {
    passOver(report, kChanged);
    return false;
  }
  if (!run.dryRun && isBackupARunCountsOn(run, report, before.stamp)) return false;
  report.bytesBefore = before.stamp.size;
  return true;
}

// A file with several names that a rewrite in place, cut short by a kill,
// left between its backup and the cleaned text (see relationToBackup) gets
// its backup's content back first, so that it is cleaned from the original
// and the older backup, the only copy of the original, goes only then.
bool putBackCutShortWrite(PreparedRewrite& rewrite, FileReport& report) {
  pf::Folder& folder = *rewrite.folder;
  const std::string& name = rewrite.entry.name;
  pf::FileInfo backup;
  if (rewrite.run.dryRun || !pf::kCanSetFileSize || rewrite.before.links < 2 ||
      folder.stat(rewrite.backup, &backup) != 0 || !backup.regular ||
      backup.stamp.sameFileAs(rewrite.before.stamp))
    return true;
  try {
    if (relationToBackup(folder, name, rewrite.backup) != BackupRelation::kBetween) return true;
  } catch (const IoError&) {
    passOver(report, "could not be compared with its backup");
    return false;
  }
  // The claim holds the file while it is not open.
  rewrite.old.reset();
  {
    std::unique_ptr<pf::File> target;
    std::unique_ptr<pf::File> source;
    if (int rc = folder.open(name, pf::kRead | pf::kWrite, pf::kShareRead,
                             pf::Disposition::kOpenExisting, &target))
      throw IoError(rc, rewrite.path);
    if (int rc = folder.open(rewrite.backup, pf::kRead, pf::kShareRead,
                             pf::Disposition::kOpenExisting, &source))
      throw IoError(rc, rewrite.path + kBackupSuffix);
    if (int rc = copyBytes(*source, *target)) throw IoError(rc, rewrite.path);
    int rc = target->setSize(backup.stamp.size);
    if (rc == 0) rc = target->setWrittenTime(backup.stamp.written);
    if (rc == 0) rc = target->sync();
    if (rc == 0) rc = target->close();
    if (rc != 0) throw IoError(rc, rewrite.path);
  }
  if (int rc = folder.open(name, pf::kRead, pf::kShareRead, pf::Disposition::kOpenExisting,
                           &rewrite.old))
    throw IoError(rc, rewrite.path);
  pf::FileInfo& before = rewrite.before;
  const pf::FileStamp was = before.stamp;
  if (int rc = rewrite.old->info(&before)) throw IoError(rc, rewrite.path);
  if (!before.stamp.sameFileAs(was)) {
    passOver(report, kChanged);
    return false;
  }
  report.bytesBefore = before.stamp.size;
  return true;
}

// The file's names and extended attributes: whether it is cleaned in place
// or passed over for its names, and what the cleaned file is to keep.
bool learnNamesAndAttributes(PreparedRewrite& rewrite, FileReport& report) {
  RunContext& run = rewrite.run;
  const pf::FileInfo& before = rewrite.before;
  if (!run.breakLinks) {
    const uint32_t names = namesOf(*rewrite.folder, rewrite.entry.name, before);
    if (names > 1 && (!run.settings.KeepBackups || !pf::kCanSetFileSize)) {
      passOver(report, "has " + std::to_string(names) + " names");
      return false;
    }
    // Written in place, it would have to be made writable for a while,
    // and a run that died then would leave it so.
    if (names > 1 && (before.attributes & pf::attr::kReadOnly)) {
      passOver(report, "read-only, with " + std::to_string(names) + " names");
      return false;
    }
    rewrite.inPlace = names > 1;
  }
  if (rewrite.old->extendedAttributes(&rewrite.attributes) != 0) {
    passOver(report, kAttributesNotKept);
    return false;
  }
  return true;
}

// The file opened again with access; nullptr when it is no longer as it
// was read.
std::unique_ptr<pf::File> openAgain(PreparedRewrite& rewrite, unsigned access) {
  std::unique_ptr<pf::File> file;
  if (int rc = rewrite.folder->open(rewrite.entry.name, access, pf::kShareRead,
                                    pf::Disposition::kOpenExisting, &file))
    throw IoError(rc, rewrite.path);
  pf::FileInfo now;
  if (int rc = file->info(&now)) throw IoError(rc, rewrite.path);
  if (!(now.stamp == rewrite.before.stamp)) return nullptr;
  return file;
}

// Creates the scratch file; the dry run writes none.
void startScratch(PreparedRewrite& rewrite) {
  if (rewrite.run.dryRun) return;
  RewriteReading& reading = *rewrite.reading;
  if (int rc = createOwn(*rewrite.folder, rewrite.scratch, &reading.scratch))
    throw IoError(rc, rewrite.path);
  rewrite.scratchMade = true;
}

// What the dry run cleans into: nothing.
class Discard : public ByteSink {
 public:
  void write(const char*, size_t) override {}
};

// One clean of the text of in into the scratch file (or nowhere).
CleanedText cleanOnce(PreparedRewrite& rewrite, pf::File& in, const CleanRules& rules) {
  RewriteReading& reading = *rewrite.reading;
  RunView& view = rewrite.run.view;
  const int64_t size = rewrite.before.stamp.size;
  const ReadProgress progress = [&view, size](int64_t read) {
    if (size > 0)
      view.setProgress(static_cast<int>(std::min<int64_t>(truncatedPercent(read, size), 100)));
  };
  Discard discard;
  std::optional<FileSink> toScratch;
  if (reading.scratch) toScratch.emplace(*reading.scratch, rewrite.path);
  ByteSink& out = toScratch ? static_cast<ByteSink&>(*toScratch) : discard;
  return cleanText(in, rewrite.path, out, rules, progress);
}

// Cleans the old file into the scratch file, and closes the old file. A
// file that takes the window's line ends after all is cleaned again from
// its start, in a new scratch file, unless it changed meanwhile.
bool cleanIntoScratch(PreparedRewrite& rewrite, FileReport& report) {
  RewriteReading& reading = rewrite.reading.emplace();
  CleanRules rules = rulesOf(rewrite.run);
  startScratch(rewrite);
  CleanedText cleaned = cleanOnce(rewrite, *rewrite.old, rules);
  if (cleaned.restart) {
    reading.scratch.reset();
    rewrite.removeScratch();
    rewrite.old.reset();
    rewrite.old = openAgain(rewrite, pf::kRead);
    if (!rewrite.old) {
      passOver(report, kChanged);
      return false;
    }
    rules.detectLineEnds = false;
    rules.lineEnds = LineEnds::kSystem;
    startScratch(rewrite);
    cleaned = cleanOnce(rewrite, *rewrite.old, rules);
  }
  reading.text = cleaned.stream;
  rewrite.bytesOut = cleaned.stream.bytesOut;
  rewrite.identical = cleaned.stream.unchanged();
  const int rc = rewrite.old->close();
  rewrite.old.reset();
  if (rc != 0) throw IoError(rc, rewrite.path);
  return true;
}

// Rewriting from the text would lose whatever follows the first 0x1A.
bool finishReading(PreparedRewrite& rewrite, FileReport& report) {
  if (rewrite.reading->text.bytesAfterEndMark) {
    rewrite.reading->scratch.reset();
    passOver(report, "bytes after the end-of-text mark");
    return false;
  }
  rewrite.run.view.setProgress(100);
  return true;
}

// False for the dry run, and for a file whose cleaned text is its content
// when such a file is left as it was: both are done with, as cleaned or
// unchanged.
bool needsReplace(PreparedRewrite& rewrite, FileReport& report) {
  const RunContext& run = rewrite.run;
  if (!run.dryRun && (!rewrite.unchanged() || run.rewriteUnchanged)) return true;
  rewrite.reading->scratch.reset();
  reportDone(rewrite, report);
  return false;
}

// The scratch file made the old one's own, on the disk and closed. Written
// in place, the old file keeps its own.
bool finishScratch(PreparedRewrite& rewrite, FileReport& report) {
  RewriteReading& reading = *rewrite.reading;
  if (!rewrite.inPlace) {
    if (const std::string notKept = keepOwnership(*reading.scratch, rewrite); !notKept.empty()) {
      reading.scratch.reset();
      passOver(report, notKept);
      return false;
    }
    // On its way to the disk, as a rename over the file would have it where
    // the system takes care of that (ext4). With backups the commit waits
    // for it to be there (see syncCleaned), and meanwhile the files after
    // it are cleaned and theirs are on their way too.
    if (int rc = reading.scratch->startSync()) throw IoError(rc, rewrite.path);
    if (rewrite.run.settings.KeepBackups) {
      rewrite.cleaned = std::move(reading.scratch);
      return true;
    }
  }
  const int rc = reading.scratch->close();
  reading.scratch.reset();
  if (rc != 0) throw IoError(rc, rewrite.path);
  return true;
}

bool namesCanChange(PreparedRewrite& rewrite, FileReport& report);
bool olderBackupLookedAt(PreparedRewrite& rewrite, FileReport& report);

}  // namespace

Prepared prepareRewrite(RunContext& run, const std::shared_ptr<pf::Folder>& folder,
                        const pf::FolderEntry& entry, FileReport& report) {
  if (!mayOpen(run, *folder, entry, report)) return nullptr;
  Prepared rewrite(new PreparedRewrite(run, folder, entry, report.path));
  if (!openAndClaim(*rewrite, report)) return nullptr;
  if (run.foundSeveralNames && !run.dryRun && rewrite->before.links > 1) {
    *run.foundSeveralNames = true;
    return nullptr;
  }
  if (!putBackCutShortWrite(*rewrite, report)) return nullptr;
  if (!run.dryRun && !learnNamesAndAttributes(*rewrite, report)) return nullptr;
  if (!cleanIntoScratch(*rewrite, report)) return nullptr;
  if (!finishReading(*rewrite, report)) return nullptr;
  if (!needsReplace(*rewrite, report)) return nullptr;
  if (!finishScratch(*rewrite, report)) return nullptr;
  // Before anything is listed, linked or deleted for the replace.
  if (!stillAsRead(*rewrite, report)) return nullptr;
  // A file held open by another program is passed over for that first.
  if (!namesCanChange(*rewrite, report) || !olderBackupLookedAt(*rewrite, report)) return nullptr;
  // The rewrite may be committed on another thread.
  rewrite->reading.reset();
  return rewrite;
}

namespace {

// What ends the file when its backup's name could not be had, or 0 when
// it is passed over: a name too long for the file system, or one it does
// not take, is an error, never a file passed over. Wine answers a name too
// long for the Unix file system beneath as one not found; the name in hand
// being still there shows that only the backup's name can be at fault.
int backupNameError(pf::Folder& folder, const std::string& inHand,
                    std::initializer_list<int> failures) {
  for (int rc : failures)
    if (rc == pf::err::kFilenameTooLong || rc == pf::err::kInvalidName) return rc;
  pf::FileInfo there;
  for (int rc : failures) {
    if ((rc == pf::err::kFileNotFound || rc == pf::err::kPathNotFound) &&
        folder.stat(inHand, &there) == 0)
      return pf::err::kFilenameTooLong;
  }
  return 0;
}

// A backup list that cannot be written ends the run.
void recordBackup(RunContext& run, const std::string& listed, const pf::FileStamp& stamp) {
  try {
    run.backups.AppendBackup(listed, stamp);
  } catch (const IoError& e) {
    throw RunError(e);
  }
}

// The record of the old file under its backup's name, unless it is made.
void listOldAsBackup(PreparedRewrite& rewrite) {
  if (rewrite.listed) return;
  recordBackup(rewrite.run, rewrite.path + kBackupListSuffix, rewrite.before.stamp);
  rewrite.listed = true;
}

// The list never names a backup that was not made.
void withdrawOld(PreparedRewrite& rewrite) {
  if (!rewrite.listed) return;
  rewrite.listed = false;
  rewrite.run.backups.WithdrawBackup(rewrite.path + kBackupListSuffix, rewrite.before.stamp);
}

// Whether what stands under the backup's name may go as an older backup:
// by the window's rules always; else only when a run that was over before
// this one began made it, so that the user's own FILE.bak, and a backup
// that a run beside this one counts on, stay. Else the file is passed over.
bool olderBackupMayGo(PreparedRewrite& rewrite, const pf::FileInfo& older, FileReport& report) {
  RunContext& run = rewrite.run;
  if (run.deleteOlderBackup || rewrite.olderMayGo == older.stamp) return true;
  switch (run.backups.makerOf(rewrite.path + kBackupListSuffix, older.stamp)) {
    case BackupMaker::kRunOver:
      return true;
    case BackupMaker::kNone:
      passOver(report, kNotQuorvinsBackup);
      return false;
    case BackupMaker::kRunGoing:
      passOver(report, kCleanedByAnotherRun);
      return false;
    case BackupMaker::kThisRun:
      passOver(report, kCleanedByThisRun);
      return false;
  }
  return false;
}

// With backups, by the command line's rules: what stands under the backup's
// name asked about before the batch's records are made, one of which could
// otherwise name a second name of the file as this run's backup.
bool olderBackupLookedAt(PreparedRewrite& rewrite, FileReport& report) {
  const RunContext& run = rewrite.run;
  if (!run.settings.KeepBackups || run.deleteOlderBackup) return true;
  pf::FileInfo older;
  if (rewrite.folder->stat(rewrite.backup, &older) != 0) return true;
  if (!olderBackupMayGo(rewrite, older, report)) return false;
  rewrite.olderMayGo = older.stamp;
  return true;
}

// The older backup goes: moved to the aside name and left to the remover
// when it can be, else at once. False, with the file passed over, when
// what stands under the backup's name is not one to replace.
bool removeOlderBackup(PreparedRewrite& rewrite, bool aside, FileReport& report) {
  RunContext& run = rewrite.run;
  pf::Folder& folder = *rewrite.folder;
  const std::string& backup = rewrite.backup;
  // Nothing stood there when prepareRewrite looked: a file made since is
  // not this run's to replace, and the backup's link or rename refuses it.
  if (run.settings.KeepBackups && !run.deleteOlderBackup && !rewrite.olderMayGo) return true;
  pf::FileInfo older;
  if (folder.stat(backup, &older) != 0) return true;
  if (!olderBackupMayGo(rewrite, older, report)) return false;
  if (older.attributes & pf::attr::kDirectory) return true;
  // Renamed and deleted whatever its attributes, which another name of the
  // same file keeps.
  const std::string asideName = aside && run.remover
                                    ? readyAsideName(run, rewrite.scratch, rewrite.entry.name)
                                    : std::string();
  const int moved = asideName.empty() ? pf::err::kNotSupported : intoAside(folder, asideName, [&] {
    return folder.rename(backup, asideName);
  });
  if (moved == 0)
    run.remover->remove(rewrite.folder, asideName);
  else
    folder.removeOwn(backup);
  return true;
}

// The backup as a copy of the old content, made under the aside name: it
// takes the backup's name only once it is whole, on the disk, and recorded.
bool copyToBackup(PreparedRewrite& rewrite, pf::File& target, FileReport& report) {
  pf::Folder& folder = *rewrite.folder;
  const std::string& path = rewrite.path;
  const std::string copyName = readyAsideName(rewrite.run, rewrite.scratch, rewrite.entry.name);
  if (copyName.empty()) {
    passOver(report, kNoBackup);
    return false;
  }
  std::unique_ptr<pf::File> copy;
  if (int made = createOwn(folder, copyName, &copy)) throw IoError(made, path + kBackupSuffix);
  struct RemoveCopy {
    pf::Folder& folder;
    const std::string& name;
    std::unique_ptr<pf::File>& file;
    bool keep = false;
    ~RemoveCopy() {
      if (keep) return;
      file.reset();  // a file still open cannot be deleted
      folder.removeOwn(name);
    }
  } removeCopy{folder, copyName, copy};
  if (int copied = copyBytes(target, *copy)) throw IoError(copied, path);
  // The copy keeps the old file's last write time, so that the record made
  // of it also tells the file as it was: a run killed before the copy took
  // the backup's name left the file so, with nothing to put back.
  if (int timed = copy->setWrittenTime(rewrite.before.stamp.written))
    throw IoError(timed, path + kBackupSuffix);
  if (const std::string notKept = keepOwnership(*copy, rewrite); !notKept.empty()) {
    passOver(report, notKept);
    return false;
  }
  if (int synced = copy->sync()) throw IoError(synced, path + kBackupSuffix);
  if (int closed = copy->close()) throw IoError(closed, path + kBackupSuffix);
  pf::FileInfo made;
  if (int got = folder.stat(copyName, &made)) throw IoError(got, path + kBackupSuffix);
  const std::string listed = path + kBackupListSuffix;
  recordBackup(rewrite.run, listed, made.stamp);
  if (int renamed = folder.rename(copyName, rewrite.backup)) {
    // The list never names a backup that was not made.
    rewrite.run.backups.WithdrawBackup(listed, made.stamp);
    if (int error = backupNameError(folder, copyName, {renamed}))
      throw IoError(error, path + kBackupSuffix);
    passOver(report, kNoBackup);
    return false;
  }
  removeCopy.keep = true;
  return true;
}

// The cleaned text over the old, from the scratch file, which then goes
// with the claim.
void writeOver(PreparedRewrite& rewrite, pf::File& target) {
  const std::string& path = rewrite.path;
  std::unique_ptr<pf::File> cleaned;
  if (int rc = rewrite.folder->open(rewrite.scratch, pf::kRead, pf::kShareRead,
                                    pf::Disposition::kOpenExisting, &cleaned))
    throw IoError(rc, path);
  if (int at = target.seek(0)) throw IoError(at, path);
  if (int copied = copyBytes(*cleaned, target)) throw IoError(copied, path);
  if (int sized = target.setSize(rewrite.bytesOut)) throw IoError(sized, path);
  if (int synced = target.sync()) throw IoError(synced, path);
  if (int closed = target.close()) throw IoError(closed, path);
  cleaned.reset();
  rewrite.claim.reset();
  rewrite.removeScratch();
}

// A file with several names, cleaned into the old file itself so that every
// name sees the cleaned text: first its backup, a copy of the old content
// recorded in the list and on the disk, then the cleaned text over the old.
void commitInPlace(PreparedRewrite& rewrite, FileReport& report) {
  const std::unique_ptr<pf::File> target = openAgain(rewrite, pf::kRead | pf::kWrite);
  if (!target) {
    passOver(report, kChanged);
    return;
  }
  if (!removeOlderBackup(rewrite, false, report)) return;
  if (!copyToBackup(rewrite, *target, report)) return;
  // The backup's name on the disk too, before anything of the old content
  // is written over: else a machine that goes down could keep the new bytes
  // and lose the name.
  if (int rc = rewrite.folder->sync()) throw IoError(rc, rewrite.path + kBackupSuffix);
  // The old content is safe in the backup: from here on the file holds the
  // cleaned text once the writes are done.
  if (!stillAsRead(rewrite, report)) return;
  writeOver(rewrite, *target);
  reportDone(rewrite, report);
}

// False, the file passed over, when another program holds it open so that
// its names cannot change: the cleaned file could not take its name, and a
// backup name given to it first could not be taken back.
bool namesCanChange(PreparedRewrite& rewrite, FileReport& report) {
  if (!pf::kOpensHoldNames) return true;
  std::unique_ptr<pf::File> probe;
  if (rewrite.folder->open(rewrite.entry.name, pf::kDelete,
                           pf::kShareRead | pf::kShareWrite | pf::kShareDelete,
                           pf::Disposition::kOpenExisting, &probe) != pf::err::kSharingViolation)
    return true;
  passOver(report, kInUse);
  return false;
}

// Clears the attributes of a protected file for the replace, where the
// platform needs that; attributes puts them back.
void loosenForReplace(PreparedRewrite& rewrite, AttributeRestore& attributes) {
  // When the attributes cannot be read, the listing's word is the best
  // account of what to put back.
  pf::FileInfo now;
  attributes.clear(rewrite.folder->stat(rewrite.entry.name, &now) == 0 ? now.attributes
                                                                       : rewrite.entry.attributes);
}

// With backups the old content gets its backup name, by a link or else a
// rename, before the cleaned file takes the file's name, so that at every
// moment one of them holds it.
bool moveOldToBackup(PreparedRewrite& rewrite, FileReport& report) {
  pf::Folder& folder = *rewrite.folder;
  const std::string& name = rewrite.entry.name;
  // The record of what the backup will hold reaches the disk before it is
  // made, and names the content that was read.
  pf::FileInfo held;
  if (folder.stat(name, &held) != 0) {
    passOver(report, kNoBackup);
    return false;
  }
  if (!(held.stamp == rewrite.before.stamp)) {
    passOver(report, kChanged);
    return false;
  }
  listOldAsBackup(rewrite);
  const int linked = folder.hardLink(name, rewrite.backup);
  if (linked == 0) {
    rewrite.aside = Aside::kLinked;
    return true;
  }
  const int renamed = folder.rename(name, rewrite.backup);
  if (renamed == 0) {
    rewrite.aside = Aside::kRenamed;
    return true;
  }
  withdrawOld(rewrite);
  if (int error = backupNameError(folder, name, {linked, renamed}))
    throw IoError(error, rewrite.path + kBackupSuffix);
  // A link or a folder under the backup's name, which is not this run's to take away.
  pf::FileInfo taken;
  const bool notRegular = folder.stat(rewrite.backup, &taken) == 0 && !taken.regular;
  passOver(report, notRegular ? kBackupNameTaken : kNoBackup);
  return false;
}

// The backup name, taken back when the cleaned file does not take the
// file's name: the file was not cleaned, so it needs no backup, and a link
// would also share the attributes that are put back. False when it stays.
bool undoBackup(PreparedRewrite& rewrite) {
  pf::Folder& folder = *rewrite.folder;
  int undone = 0;
  if (rewrite.aside == Aside::kRenamed) undone = folder.rename(rewrite.backup, rewrite.entry.name);
  if (rewrite.aside == Aside::kLinked) undone = folder.removeOwn(rewrite.backup);
  if (rewrite.aside == Aside::kNone || undone != 0) return false;
  withdrawOld(rewrite);
  rewrite.aside = Aside::kNone;
  return true;
}

// The cleaned file could not take the file's name, for the reason rc tells.
bool replaceFailed(PreparedRewrite& rewrite, FileReport& report, int rc) {
  undoBackup(rewrite);
  if (!rewrite.oldName.empty()) rewrite.folder->removeOwn(rewrite.oldName);
  rewrite.oldName.clear();
  passOver(report, rc == pf::err::kSharingViolation ? kInUse : "replace failed");
  return false;
}

// What the name leads to is not the file that was read, as it was read:
// the file is passed over, and a backup that a rename made stays, since the
// name may no longer be free to take it back.
bool changedBeforeTheReplace(PreparedRewrite& rewrite, FileReport& report) {
  if (!undoBackup(rewrite) && rewrite.aside == Aside::kRenamed) withdrawOld(rewrite);
  passOver(report, kChanged);
  return false;
}

// The two names swapped: the cleaned file has the file's name, and what the
// name led to has the scratch name. Unless that is the file that was read,
// as it was read, the swap is undone. The old content is then let go of
// under the aside name, where a remover takes it, or under the scratch name.
bool checkSwapped(PreparedRewrite& rewrite, FileReport& report) {
  pf::Folder& folder = *rewrite.folder;
  const std::string& scratch = rewrite.scratch;
  pf::FileInfo out;
  const int looked = folder.stat(scratch, &out);
  if (looked != 0 || !(out.stamp == rewrite.before.stamp)) {
    if (int rc = folder.exchange(scratch, rewrite.entry.name)) {
      // The file that came out keeps the scratch name rather than be removed with it.
      rewrite.scratchMade = false;
      throw IoError(rc, rewrite.path);
    }
    return changedBeforeTheReplace(rewrite, report);
  }
  rewrite.scratchMade = false;
  if (rewrite.aside == Aside::kLinked) {
    // Its other name is the backup: this one goes at no cost.
    folder.removeOwn(scratch);
    return true;
  }
  rewrite.oldName = scratch;
  if (!rewrite.run.remover) return true;
  // The remover may delete a name only while no later file of the job needs
  // it: the aside name, where the old file can have it.
  const std::string aside = readyAsideName(rewrite.run, scratch, rewrite.entry.name);
  if (!aside.empty() &&
      intoAside(folder, aside, [&] { return folder.rename(scratch, aside); }) == 0)
    rewrite.oldName = aside;
  return true;
}

// The cleaned file takes a name that is free; false, the file passed over,
// when another file took it first.
bool renameIntoFreeName(PreparedRewrite& rewrite, FileReport& report) {
  const int rc = rewrite.folder->rename(rewrite.scratch, rewrite.entry.name);
  if (rc == 0) {
    rewrite.scratchMade = false;
    return true;
  }
  if (rc == pf::err::kAlreadyExists) return changedBeforeTheReplace(rewrite, report);
  return replaceFailed(rewrite, report, rc);
}

// The old file moved aside while its name is held, then the cleaned file
// into the free name: true when it took the name, false when the file was
// passed over; nothing where the system cannot hold a name.
std::optional<bool> moveAsideThenRename(PreparedRewrite& rewrite, FileReport& report) {
  pf::Folder& folder = *rewrite.folder;
  const std::string& name = rewrite.entry.name;
  const std::string aside = readyAsideName(rewrite.run, rewrite.scratch, name);
  if (aside.empty()) return std::nullopt;
  // From the move on the name may be free: the journal tells a run that
  // dies meanwhile to the next, which gives the old file its name back.
  // Without the journal no name is left free.
  AttributeJournal& journal = processJournal();
  try {
    journal.recordMovedAside(rewrite.path, folder.path() + aside);
  } catch (const IoError&) {
    return std::nullopt;
  }
  struct InPlace {
    AttributeJournal& journal;
    const std::string& path;
    ~InPlace() {
      try {
        journal.recordInPlace(path);
      } catch (const IoError&) {
        // The next run finds the name taken, and leaves it so.
      }
    }
  } inPlace{journal, rewrite.path};
  const int moved =
      intoAside(folder, aside, [&] { return folder.moveAside(name, aside, rewrite.before.stamp); });
  if (moved == pf::err::kNotSupported) return std::nullopt;
  if (moved == pf::err::kNotTheSameFile) return changedBeforeTheReplace(rewrite, report);
  if (moved != 0) return replaceFailed(rewrite, report, moved);
  const int renamed = folder.rename(rewrite.scratch, name);
  if (renamed == 0) {
    rewrite.scratchMade = false;
    rewrite.oldName = aside;
    return true;
  }
  if (folder.rename(aside, name) == 0) {
    if (renamed == pf::err::kAlreadyExists) return changedBeforeTheReplace(rewrite, report);
    return replaceFailed(rewrite, report, renamed);
  }
  // Another file took the name meanwhile: the old one keeps a name that no
  // run deletes, its backup's, which then is no backup of a run.
  if (rewrite.aside == Aside::kLinked) {
    folder.removeOwn(aside);
  } else if (int rc = folder.rename(aside, rewrite.backup)) {
    throw IoError(rc, rewrite.path + kBackupSuffix);
  }
  withdrawOld(rewrite);
  passOver(report, kChanged);
  return false;
}

// Without backups, where names cannot be swapped, the old content keeps the
// aside name through the replace, so that it can be put back if it changed
// meanwhile; when that name cannot be had the file goes without.
void linkOldAside(PreparedRewrite& rewrite) {
  pf::Folder& folder = *rewrite.folder;
  const std::string& name = rewrite.entry.name;
  std::string& oldName = rewrite.oldName;
  oldName = readyAsideName(rewrite.run, rewrite.scratch, name);
  if (oldName.empty()) return;
  if (intoAside(folder, oldName, [&] { return folder.hardLink(name, oldName); }) != 0)
    oldName.clear();
}

// The old content under its second name is still what was read, or the
// bytes written to it meanwhile go back under the file's name.
bool oldContentHeld(PreparedRewrite& rewrite, FileReport& report) {
  pf::Folder& folder = *rewrite.folder;
  const std::string& held = rewrite.aside != Aside::kNone ? rewrite.backup : rewrite.oldName;
  if (held.empty() || sameAsStamped(folder, held, rewrite.before.stamp)) return true;
  const int rc = folder.replace(held, rewrite.entry.name);
  if (rc != 0) {
    // The cleaned file stays; the old content keeps a name that no run deletes.
    if (!rewrite.oldName.empty()) folder.rename(rewrite.oldName, rewrite.backup);
    throw IoError(rc, rewrite.path);
  }
  passOver(report, kChanged);
  return false;
}

// Where a file system swaps no names: a last look, then the replace. A file
// renamed into the name between the two is replaced unseen; the look only
// narrows that time to a few instructions.
bool replaceAfterALastLook(PreparedRewrite& rewrite, FileReport& report) {
  if (!rewrite.run.settings.KeepBackups) linkOldAside(rewrite);
  if (!sameAsStamped(*rewrite.folder, rewrite.entry.name, rewrite.before.stamp)) {
    if (!rewrite.oldName.empty()) rewrite.folder->removeOwn(rewrite.oldName);
    rewrite.oldName.clear();
    return changedBeforeTheReplace(rewrite, report);
  }
  if (int rc = rewrite.folder->replace(rewrite.scratch, rewrite.entry.name))
    return replaceFailed(rewrite, report, rc);
  rewrite.scratchMade = false;
  return oldContentHeld(rewrite, report);
}

// The cleaned file takes the file's name, provided the name still leads to
// the file that was read, as it was read, so that a file another program
// renames into the name meanwhile is never replaced. The check is one step
// with the replace where the system swaps two names (Linux); else the name
// is held while the old file is moved aside (Windows); else it is a last
// look (other POSIX file systems).
bool putCleanedInPlace(PreparedRewrite& rewrite, FileReport& report) {
  if (rewrite.aside == Aside::kRenamed) return renameIntoFreeName(rewrite, report);
  const int swapped = rewrite.folder->exchange(rewrite.scratch, rewrite.entry.name);
  if (swapped == 0) return checkSwapped(rewrite, report);
  if (swapped != pf::err::kNotSupported) return replaceFailed(rewrite, report, swapped);
  if (const std::optional<bool> done = moveAsideThenRename(rewrite, report)) return *done;
  return replaceAfterALastLook(rewrite, report);
}

// Done with the old file: let go of it before its last name goes, so that
// freeing its blocks is the delete's work, not the claim's.
void letGoOfOld(PreparedRewrite& rewrite) {
  rewrite.claim.reset();
  const std::string& old = rewrite.oldName;
  if (old.empty()) return;
  pf::Folder& folder = *rewrite.folder;
  if (rewrite.run.remover && old != rewrite.scratch) {
    rewrite.run.remover->remove(rewrite.folder, old);
  } else if (folder.removeOwn(old) != 0 && old == rewrite.scratch) {
    // The scratch name is wanted again; what could not be deleted waits
    // under the aside name, where the next run finds it.
    const std::string aside = readyAsideName(rewrite.run, old, rewrite.entry.name);
    if (!aside.empty()) intoAside(folder, aside, [&] { return folder.rename(old, aside); });
  }
}

// The backup is the old file under its new name: where the old file was
// never loosened, the backup now is, as where its attributes were cleared.
// Only when it has no other name, which would be loosened with it.
void loosenBackup(PreparedRewrite& rewrite) {
  const pf::FileInfo& before = rewrite.before;
  if (rewrite.aside != Aside::kNone && !pf::kReplaceNeedsWritable &&
      (before.attributes & pf::attr::kReadOnly) && before.links == 1)
    rewrite.folder->setAttributes(rewrite.backup, 0);
}

}  // namespace

void syncCleaned(PreparedRewrite& rewrite) {
  if (!rewrite.cleaned) return;
  const std::unique_ptr<pf::File> file = std::move(rewrite.cleaned);
  const int synced = file->sync();
  const int closed = file->close();
  if (int rc = synced != 0 ? synced : closed) throw IoError(rc, rewrite.path);
}

namespace {

// A file with one name, or one whose other names keep the old content:
// the cleaned file takes its name.
void commitByReplace(PreparedRewrite& rewrite, FileReport& report) {
  syncCleaned(rewrite);
  if (!namesCanChange(rewrite, report)) return;
  const RunContext& run = rewrite.run;
  AttributeRestore attributes(*rewrite.folder, rewrite.entry.name, rewrite.path);
  if (rewrite.isProtected && pf::kReplaceNeedsWritable) loosenForReplace(rewrite, attributes);
  // Without backups the aside name is wanted for the file's own old content.
  if ((run.settings.KeepBackups || run.deleteOlderBackup) &&
      !removeOlderBackup(rewrite, run.settings.KeepBackups, report))
    return;
  if (run.settings.KeepBackups && !moveOldToBackup(rewrite, report)) return;
  // The old file's other names (it has several and gets a new file under
  // this one) lost its attributes with it: they go back on it through the
  // name that holds it after the replace, its backup's or the aside name.
  const std::string oldFileName =
      rewrite.aside != Aside::kNone ? rewrite.backup : asideName(rewrite.scratch);
  const std::string oldFilePath = rewrite.folder->path() + oldFileName;
  AttributeRestore oldFile(*rewrite.folder, oldFileName, oldFilePath);
  if (attributes.saved() != 0 && rewrite.before.links > 1) oldFile.clearedWith(attributes.saved());
  if (!putCleanedInPlace(rewrite, report)) return;
  oldFile.restore();
  letGoOfOld(rewrite);
  attributes.restore();
  loosenBackup(rewrite);
  reportDone(rewrite, report);
}

}  // namespace

void commitRewrite(PreparedRewrite& rewrite, FileReport& report) {
  if (rewrite.inPlace) return commitInPlace(rewrite, report);
  commitByReplace(rewrite, report);
  // A record that recordBackups made of a backup that was not made after all.
  if (rewrite.aside == Aside::kNone) withdrawOld(rewrite);
}

void recordBackups(const std::vector<PreparedRewrite*>& rewrites) {
  std::vector<PlannedBackup> planned;
  std::vector<PreparedRewrite*> listed;
  for (PreparedRewrite* rewrite : rewrites) {
    if (rewrite->inPlace || rewrite->listed || !rewrite->run.settings.KeepBackups) continue;
    planned.push_back({rewrite->path + kBackupListSuffix, rewrite->before.stamp});
    listed.push_back(rewrite);
  }
  if (planned.empty()) return;
  try {
    rewrites.front()->run.backups.AppendBackups(planned);
  } catch (const IoError& e) {
    throw RunError(e);
  }
  for (PreparedRewrite* rewrite : listed) rewrite->listed = true;
}

bool endsTheRun(const RunContext& run, std::exception_ptr error) {
  if (run.endAtFirstError) return true;
  try {
    std::rethrow_exception(error);
  } catch (const RunError&) {
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

void cleanIn(RunContext& run, const std::shared_ptr<pf::Folder>& folder,
             const pf::FolderEntry& entry, FileReport& report) {
  std::exception_ptr error;
  try {
    Prepared rewrite = prepareRewrite(run, folder, entry, report);
    if (rewrite) commitRewrite(*rewrite, report);
  } catch (const std::exception& e) {
    report.status = Status::kFailed;
    report.reason = e.what();
    report.error = std::current_exception();
    error = report.error;
  }
  if (!error) {
    if (report.status == Status::kPassedOver) run.view.showNotice();
    if (report.status == Status::kCleaned || report.status == Status::kUnchanged)
      addToTotals(run, report.bytesBefore, report.bytesAfter);
    // The bare scratch name in the current folder, whatever folder the file is in.
    if (!run.dryRun) platform::fs().remove(run.scratchName);
  }
  run.view.fileDone(report);
  if (error && endsTheRun(run, error)) std::rethrow_exception(error);
}

}  // namespace

void cl(RunContext& run, const std::shared_ptr<platform::Folder>& folder,
        const platform::FolderEntry& entry) {
  FileReport report;
  report.path = folder->path() + entry.name;
  cleanIn(run, folder, entry, report);
}

void cl(RunContext& run, const std::string& folder, const platform::FolderEntry& entry) {
  std::unique_ptr<platform::Folder> opened;
  if (int rc = platform::fs().openFolder(folder, &opened)) {
    FileReport report;
    report.path = folder + entry.name;
    report.status = Status::kFailed;
    report.reason = IoError::messageFor(rc);
    report.error = std::make_exception_ptr(IoError(rc, folder));
    run.view.fileDone(report);
    if (endsTheRun(run, report.error)) std::rethrow_exception(report.error);
    return;
  }
  if (!run.dryRun) opened->share();
  cl(run, std::shared_ptr<platform::Folder>(std::move(opened)), entry);
}

}  // namespace quorvin
