#include "engine/rewriter.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "engine/attribute_journal.h"
#include "engine/deferred_remover.h"
#include "engine/html_cleaner.h"
#include "engine/io_error.h"
#include "engine/line_cleaner.h"
#include "engine/percent.h"
#include "engine/write_cleaned_line.h"
#include "platform/ascii.h"
#include "platform/process.h"

namespace quorvin {
namespace {

namespace pf = platform;
using Status = FileReport::Status;

constexpr std::string_view kScratchStem = "QUORVIN2.";
constexpr std::string_view kScratchEnd = ".TMP";
constexpr std::string_view kAsideMark = ".OLD";

// "<process>-<tag>": the tag, six hexadecimal digits drawn once, tells this
// run from a run of another machine or pid namespace with the same number.
std::string makeRunName() {
  std::random_device device;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::seed_seq seed{device(), device(), static_cast<unsigned>(now),
                     static_cast<unsigned>(now >> 32), pf::currentProcessId()};
  std::mt19937 draw(seed);
  const uint32_t tag = draw() & 0xFFFFFF;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name = std::to_string(pf::currentProcessId()) + "-";
  for (int shift = 20; shift >= 0; shift -= 4) name += kHex[(tag >> shift) & 15];
  return name;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool allHex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

// What a scratch or aside name holds between "QUORVIN2." and ".TMP" (".OLD"
// taken off): "<process>-<tag>.<job>", or an earlier version's "<job>" or
// nothing. nullopt for any other name.
std::optional<std::string> scratchMiddle(std::string_view name) {
  const std::string key = pf::fileNameKey(name);
  const std::string stem = pf::fileNameKey(kScratchStem);
  const std::string end = pf::fileNameKey(kScratchEnd);
  const std::string mark = pf::fileNameKey(kAsideMark);
  std::string_view rest = key;
  if (!rest.starts_with(stem) || rest.size() < stem.size() + end.size() || !rest.ends_with(end))
    return std::nullopt;
  rest = rest.substr(stem.size(), rest.size() - stem.size() - end.size());
  if (rest == mark.substr(1)) return std::string();  // "QUORVIN2.OLD.TMP"
  if (rest.ends_with(mark)) rest.remove_suffix(mark.size());
  if (allDigits(rest)) return std::string(rest);
  const size_t dot = rest.find('.');
  const size_t dash = rest.find('-');
  if (dot == std::string_view::npos || dash == std::string_view::npos || dash > dot)
    return std::nullopt;
  if (!allDigits(rest.substr(0, dash)) || !allHex(rest.substr(dash + 1, dot - dash - 1)) ||
      !allDigits(rest.substr(dot + 1)))
    return std::nullopt;
  return std::string(rest);
}

// Puts back the attributes that were cleared for the replace, on every way
// out of cl; where the platform needs them cleared, what is cleared is in
// the run's journal first, so that a run that dies leaves it to the next.
class AttributeRestore {
 public:
  AttributeRestore(pf::Folder& folder, const std::string& name, const std::string& path)
      : folder_(folder), name_(name), path_(path) {}
  ~AttributeRestore() { restore(); }
  AttributeRestore(const AttributeRestore&) = delete;
  AttributeRestore& operator=(const AttributeRestore&) = delete;

  void clear(uint32_t saved) {
    processJournal().recordCleared(path_, saved);
    saved_ = saved;
    folder_.setAttributes(name_, 0);
  }
  void restore() {
    if (saved_ == 0) return;
    folder_.setAttributes(name_, saved_);
    saved_ = 0;
    try {
      processJournal().recordRestored(path_);
    } catch (const IoError&) {
      // The attributes are back; the entry then puts back what is there already.
    }
  }

 private:
  pf::Folder& folder_;
  const std::string& name_;
  const std::string& path_;
  uint32_t saved_ = 0;
};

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
bool holds(pf::Folder& folder, const std::string& name, const pf::FileStamp& stamp) {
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
std::string freeAside(RunContext& run, const std::string& scratch, const std::string& inHand) {
  std::string aside = asideName(scratch);
  // Names the same but for case are one file where names do not tell case apart.
  if (pf::equalsIgnoringAsciiCase(inHand, aside)) return {};
  if (run.remover) run.remover->waitFor(aside);
  return aside;
}

constexpr const char* kChanged = "changed while it was cleaned";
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

// What one pass over a file's lines gave.
struct CleanPass {
  int64_t bytesOut = 0;
  bool identical = true;  // the cleaned text is the old one
  bool restart = false;   // a CR came after lines that LF ended: clean again with kSystem
};

// Cleans the lines of reader into writer (or only counts, without one).
// With detect, the reader reads with kKeep and the pass stops at the first
// CR, as the file then takes the window's line ends from its start; a text
// with no line end at all takes them too.
CleanPass cleanLines(RunContext& run, LineReader& reader, LineWriter* writer, LineEnds ends,
                     bool detect, int64_t sizeBefore) {
  FileCleaner cleaner(run.settings.MarkupMode, run.htmlMarkup);
  std::string cleaned;
  CleanPass pass;
  int64_t bytesRead = 0;
  bool sawLf = false;
  bool keepEnds = ends == LineEnds::kKeep;
  while (!reader.atEnd()) {
    const std::string_view line = reader.readLineView();
    const std::string_view readEnd = reader.lastLineEnd();
    std::string_view lineEnd = keepEnds ? readEnd : std::string_view("\r\n");
    if (detect) {
      if (!readEnd.empty() && readEnd[0] == '\r') {
        if (sawLf) {
          pass.restart = true;
          return pass;
        }
        // The first line ends at a CR: it holds no LF, so the window's line
        // ends read it alike, and the rest of the file is read by them.
        reader.setLineEnds(LineEnds::kSystem);
        detect = false;
        keepEnds = false;
        lineEnd = "\r\n";
      }
      if (!readEnd.empty()) {
        sawLf = true;
      } else if (!sawLf) {
        lineEnd = "\r\n";
      }
    }
    bytesRead += static_cast<int64_t>(line.size());
    run.view.setProgress(
        static_cast<int>(std::min<int64_t>(extendedPercent(bytesRead, sizeBefore), 100)));
    size_t cleanedSize = 0;
    if (writer) {
      cleanedSize = cleaner.cleanInto(*writer, line, lineEnd);
    } else {
      cleaner.clean(line, cleaned);
      cleanedSize = cleaned.size();
    }
    // The cleaners only ever remove bytes, so an unchanged length is an unchanged line.
    if (cleanedSize != line.size() || readEnd != lineEnd) pass.identical = false;
    pass.bytesOut += static_cast<int64_t>(cleanedSize + lineEnd.size());
  }
  return pass;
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

FileCleaner::FileCleaner(bool markup, bool html) : markup_(markup) {
  if (markup && html) html_ = std::make_unique<HtmlCleaner>();
}
FileCleaner::~FileCleaner() = default;
FileCleaner::FileCleaner(FileCleaner&&) noexcept = default;

void FileCleaner::clean(std::string_view line, std::string& out) {
  if (!html_) {
    cleanLine(line, markup_, state_, out);
    return;
  }
  out.clear();
  html_->clean(line, out);
  html_->endLine(out);
}

size_t FileCleaner::cleanInto(LineWriter& writer, std::string_view line, std::string_view lineEnd) {
  if (!html_) return writeCleanedLine(writer, line, markup_, state_, lineEnd, spare_);
  clean(line, spare_);
  writer.writeLine(spare_, lineEnd);
  return spare_.size();
}

LineEnds detectedLineEnds(bool sawCr, bool sawLf) {
  return !sawCr && sawLf ? LineEnds::kKeep : LineEnds::kSystem;
}

// The old file's reader and the scratch file's writer, while prepareRewrite
// runs. (Outside PreparedRewrite: a nested class's member initializers are
// not yet usable in the enclosing class, which std::optional needs.)
struct RewriteReading {
  LineEnds ends = LineEnds::kSystem;
  LineReader reader;
  std::optional<LineWriter> writer;       // none in a dry run
  platform::File* scratchFile = nullptr;  // owned by the writer until it closes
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
    removeScratch();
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
  bool scratchMade = false;                       // and not yet under the file's name
  pf::FileInfo before;                            // the old file as it was opened
  std::vector<pf::ExtendedAttribute> attributes;  // the old file's
  // Held until the cleaned file has replaced the old one and the old content
  // was found unchanged, so that another run passes the file over rather
  // than clean it at the same time.
  std::unique_ptr<pf::FileClaim> claim;
  std::unique_ptr<pf::File> old;  // the old file as opened, until its reader takes it
  std::optional<RewriteReading> reading;
  bool inPlace = false;   // the cleaned text goes into the old file itself
  bool identical = true;  // the cleaned text is the old one
  int64_t bytesOut = 0;
  Aside aside = Aside::kNone;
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
bool stillHolds(PreparedRewrite& rewrite, FileReport& report) {
  if (holds(*rewrite.folder, rewrite.entry.name, rewrite.before.stamp)) return true;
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

// Opens the old file, claims it and learns what it is. Read access is all
// the rewrite needs of it, so a protected one is read as it is: nothing
// about it changes before the replace.
bool openAndClaim(PreparedRewrite& rewrite, FileReport& report) {
  RunContext& run = rewrite.run;
  pf::Folder& folder = *rewrite.folder;
  const std::string& name = rewrite.entry.name;
  if (int rc = folder.open(name, pf::kRead, pf::kShareRead, pf::Disposition::kOpenExisting,
                           &rewrite.old))
    throw IoError(rc, rewrite.path);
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

// Creates the scratch file and its writer; the dry run writes none.
void startScratch(PreparedRewrite& rewrite) {
  if (rewrite.run.dryRun) return;
  RewriteReading& reading = *rewrite.reading;
  std::unique_ptr<pf::File> file;
  if (int rc = createOwn(*rewrite.folder, rewrite.scratch, &file)) throw IoError(rc, rewrite.path);
  reading.scratchFile = file.get();
  rewrite.scratchMade = true;
  reading.writer.emplace();
  reading.writer->open(std::move(file), rewrite.path);
}

// The file takes the window's line ends: its clean starts again from its
// start, in a new scratch file, unless it changed meanwhile.
bool restartByWindowLineEnds(PreparedRewrite& rewrite, FileReport& report) {
  RewriteReading& reading = *rewrite.reading;
  reading.reader.close();
  reading.writer.reset();
  rewrite.removeScratch();
  std::unique_ptr<pf::File> again = openAgain(rewrite, pf::kRead);
  if (!again) {
    passOver(report, kChanged);
    return false;
  }
  reading.ends = LineEnds::kSystem;
  reading.reader.open(std::move(again), rewrite.path, reading.ends);
  startScratch(rewrite);
  return true;
}

// Cleans the old file's lines into the scratch file.
bool cleanIntoScratch(PreparedRewrite& rewrite, FileReport& report) {
  RunContext& run = rewrite.run;
  RewriteReading& reading = rewrite.reading.emplace();
  reading.ends = run.detectLineEnds ? LineEnds::kKeep : run.lineEnds;
  reading.reader.open(std::move(rewrite.old), rewrite.path, reading.ends);
  startScratch(rewrite);
  for (bool detect = run.detectLineEnds;; detect = false) {
    const CleanPass pass =
        cleanLines(run, reading.reader, reading.writer ? &*reading.writer : nullptr, reading.ends,
                   detect, rewrite.before.stamp.size);
    if (!pass.restart) {
      rewrite.bytesOut = pass.bytesOut;
      rewrite.identical = pass.identical;
      return true;
    }
    if (!restartByWindowLineEnds(rewrite, report)) return false;
  }
}

// The old file read to its end and closed.
bool finishReading(PreparedRewrite& rewrite, FileReport& report) {
  LineReader& reader = rewrite.reading->reader;
  // Rewriting from the lines would lose whatever follows the first 0x1A.
  if (reader.stoppedAtEndMark() && reader.position() + 1 < rewrite.before.stamp.size) {
    reader.close();
    rewrite.reading->writer.reset();
    passOver(report, "bytes after the end-of-text mark");
    return false;
  }
  rewrite.run.view.setProgress(100);
  reader.close();
  return true;
}

// False for the dry run, and for a file whose cleaned text is its content
// when such a file is left as it was: both are done with, as cleaned or
// unchanged.
bool needsReplace(PreparedRewrite& rewrite, FileReport& report) {
  const RunContext& run = rewrite.run;
  if (!run.dryRun && (!rewrite.unchanged() || run.rewriteUnchanged)) return true;
  rewrite.reading->writer.reset();
  reportDone(rewrite, report);
  return false;
}

// The scratch file made the old one's own and closed. Written in place,
// the old file keeps its own.
bool finishScratch(PreparedRewrite& rewrite, FileReport& report) {
  RewriteReading& reading = *rewrite.reading;
  if (!rewrite.inPlace) {
    if (const std::string notKept = keepOwnership(*reading.scratchFile, rewrite);
        !notKept.empty()) {
      reading.writer.reset();
      passOver(report, notKept);
      return false;
    }
  }
  reading.writer->close();
  return true;
}

}  // namespace

Prepared prepareRewrite(RunContext& run, const std::shared_ptr<pf::Folder>& folder,
                        const pf::FolderEntry& entry, FileReport& report) {
  if (!mayOpen(run, *folder, entry, report)) return nullptr;
  Prepared rewrite(new PreparedRewrite(run, folder, entry, report.path));
  if (!openAndClaim(*rewrite, report)) return nullptr;
  if (!run.dryRun && !learnNamesAndAttributes(*rewrite, report)) return nullptr;
  if (!cleanIntoScratch(*rewrite, report)) return nullptr;
  if (!finishReading(*rewrite, report)) return nullptr;
  if (!needsReplace(*rewrite, report)) return nullptr;
  if (!finishScratch(*rewrite, report)) return nullptr;
  // Before anything is listed, linked or deleted for the replace.
  if (!stillHolds(*rewrite, report)) return nullptr;
  // The buffers of the reader and the writer stay with this thread, for its
  // next file; the rewrite may be committed on another.
  rewrite->reading.reset();
  return rewrite;
}

namespace {

// A backup list that cannot be written ends the run.
void recordBackup(RunContext& run, const std::string& listed, const pf::FileStamp& stamp) {
  try {
    run.backups.AppendBackup(listed, stamp);
  } catch (const IoError& e) {
    throw RunError(e);
  }
}

// The older backup goes: moved to the aside name and left to the remover
// when it can be, else at once.
void removeOlderBackup(PreparedRewrite& rewrite, bool aside) {
  RunContext& run = rewrite.run;
  pf::Folder& folder = *rewrite.folder;
  const std::string& backup = rewrite.backup;
  pf::FileInfo older;
  if (folder.stat(backup, &older) != 0 || (older.attributes & pf::attr::kDirectory)) return;
  if (pf::kReplaceNeedsWritable) folder.setAttributes(backup, 0);
  const std::string asideName =
      aside && run.remover ? freeAside(run, rewrite.scratch, rewrite.entry.name) : std::string();
  int moved = asideName.empty() ? pf::err::kNotSupported : folder.rename(backup, asideName);
  // A name that is still there is this run's own, left by a failed delete.
  if (moved == pf::err::kAlreadyExists && folder.removeOwn(asideName) == 0)
    moved = folder.rename(backup, asideName);
  if (moved == 0)
    run.remover->remove(rewrite.folder, asideName);
  else
    folder.removeOwn(backup);
}

// The backup as a copy of the old content, made under the aside name: it
// takes the backup's name only once it is whole, on the disk, and recorded.
bool copyToBackup(PreparedRewrite& rewrite, pf::File& target, FileReport& report) {
  pf::Folder& folder = *rewrite.folder;
  const std::string& path = rewrite.path;
  const std::string copyName = freeAside(rewrite.run, rewrite.scratch, rewrite.entry.name);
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
    if (renamed == pf::err::kFilenameTooLong)
      throw IoError(pf::err::kFilenameTooLong, path + kBackupSuffix);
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
  removeOlderBackup(rewrite, false);
  if (!copyToBackup(rewrite, *target, report)) return;
  // The old content is safe in the backup: from here on the file holds the
  // cleaned text once the writes are done.
  if (!stillHolds(rewrite, report)) return;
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
  RunContext& run = rewrite.run;
  pf::Folder& folder = *rewrite.folder;
  const std::string& name = rewrite.entry.name;
  const std::string listed = rewrite.path + kBackupListSuffix;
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
  recordBackup(run, listed, held.stamp);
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
  // The list never names a backup that was not made.
  run.backups.WithdrawBackup(listed, held.stamp);
  // A name too long for the file system is an error, never a file passed over.
  if (linked == pf::err::kFilenameTooLong || renamed == pf::err::kFilenameTooLong)
    throw IoError(pf::err::kFilenameTooLong, rewrite.path + kBackupSuffix);
  // A link or a folder under the backup's name, which is not this run's to take away.
  pf::FileInfo taken;
  const bool notRegular = folder.stat(rewrite.backup, &taken) == 0 && !taken.regular;
  passOver(report, notRegular ? kBackupNameTaken : kNoBackup);
  return false;
}

// Without backups the old content keeps the aside name through the
// replace, so that it can be put back if it changed meanwhile; when that
// name cannot be had the file goes without.
void linkOldAside(PreparedRewrite& rewrite) {
  pf::Folder& folder = *rewrite.folder;
  const std::string& name = rewrite.entry.name;
  std::string& oldName = rewrite.oldName;
  oldName = freeAside(rewrite.run, rewrite.scratch, name);
  if (oldName.empty()) return;
  int rc = folder.hardLink(name, oldName);
  if (rc == pf::err::kAlreadyExists && folder.removeOwn(oldName) == 0)
    rc = folder.hardLink(name, oldName);
  if (rc != 0) oldName.clear();
}

// The cleaned file takes the file's name. When it cannot, the old content's
// second name goes and the file is passed over.
bool replaceByCleaned(PreparedRewrite& rewrite, FileReport& report) {
  pf::Folder& folder = *rewrite.folder;
  const std::string& name = rewrite.entry.name;
  const int replaced = folder.replace(rewrite.scratch, name);
  if (replaced == 0) {
    rewrite.scratchMade = false;
    return true;
  }
  int undone = 0;
  if (rewrite.aside == Aside::kRenamed) undone = folder.rename(rewrite.backup, name);
  // The file was not cleaned, so it needs no backup; a link would also
  // share the attributes that are put back.
  if (rewrite.aside == Aside::kLinked) undone = folder.removeOwn(rewrite.backup);
  if (!rewrite.oldName.empty()) folder.removeOwn(rewrite.oldName);
  if (rewrite.aside != Aside::kNone && undone == 0)
    rewrite.run.backups.WithdrawBackup(rewrite.path + kBackupListSuffix, rewrite.before.stamp);
  passOver(report, replaced == pf::err::kSharingViolation ? kInUse : "replace failed");
  return false;
}

// The old content under its second name is still what was read, or the
// bytes written to it meanwhile go back under the file's name.
bool oldContentHeld(PreparedRewrite& rewrite, FileReport& report) {
  pf::Folder& folder = *rewrite.folder;
  const std::string& held = rewrite.aside != Aside::kNone ? rewrite.backup : rewrite.oldName;
  if (held.empty() || holds(folder, held, rewrite.before.stamp)) return true;
  const int rc = folder.replace(held, rewrite.entry.name);
  if (rc != 0) {
    // The cleaned file stays; the old content keeps a name that no run deletes.
    if (!rewrite.oldName.empty()) folder.rename(rewrite.oldName, rewrite.backup);
    throw IoError(rc, rewrite.path);
  }
  passOver(report, kChanged);
  return false;
}

// Done with the old file: let go of it before its last name goes, so that
// freeing its blocks is the delete's work, not the claim's.
void letGoOfOld(PreparedRewrite& rewrite) {
  rewrite.claim.reset();
  if (rewrite.oldName.empty()) return;
  if (rewrite.run.remover)
    rewrite.run.remover->remove(rewrite.folder, rewrite.oldName);
  else
    rewrite.folder->removeOwn(rewrite.oldName);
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

void commitRewrite(PreparedRewrite& rewrite, FileReport& report) {
  if (rewrite.inPlace) return commitInPlace(rewrite, report);
  if (!namesCanChange(rewrite, report)) return;
  const RunContext& run = rewrite.run;
  AttributeRestore attributes(*rewrite.folder, rewrite.entry.name, rewrite.path);
  if (rewrite.isProtected && pf::kReplaceNeedsWritable) loosenForReplace(rewrite, attributes);
  // Without backups the aside name is wanted for the file's own old content.
  if (run.settings.KeepBackups || run.deleteOlderBackup)
    removeOlderBackup(rewrite, run.settings.KeepBackups);
  if (run.settings.KeepBackups) {
    if (!moveOldToBackup(rewrite, report)) return;
  } else {
    linkOldAside(rewrite);
  }
  if (!replaceByCleaned(rewrite, report)) return;
  if (!oldContentHeld(rewrite, report)) return;
  letGoOfOld(rewrite);
  attributes.restore();
  loosenBackup(rewrite);
  reportDone(rewrite, report);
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

const std::string& runName() {
  static const std::string name = makeRunName();
  return name;
}

std::string jobScratchName(unsigned k) {
  return std::string(kScratchStem) + runName() + "." + std::to_string(k) + std::string(kScratchEnd);
}

std::string asideName(const std::string& scratchName) {
  std::string_view stem = scratchName;
  if (stem.ends_with(kScratchEnd)) stem.remove_suffix(kScratchEnd.size());
  return std::string(stem) + std::string(kAsideMark) + std::string(kScratchEnd);
}

bool isScratchName(std::string_view name) {
  return scratchMiddle(name).has_value();
}

uint32_t scratchNameProcess(std::string_view name) {
  const std::optional<std::string> middle = scratchMiddle(name);
  if (!middle) return 0;
  const size_t dash = middle->find('-');
  if (dash == std::string::npos || dash > 10) return 0;
  const uint64_t process = std::stoull(middle->substr(0, dash));
  return process <= UINT32_MAX ? static_cast<uint32_t>(process) : 0;
}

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
