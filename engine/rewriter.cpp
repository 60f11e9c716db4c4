#include "engine/rewriter.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "engine/cleaned_line_writer.h"
#include "engine/deferred_remover.h"
#include "engine/io_error.h"
#include "engine/line_cleaner.h"
#include "engine/percent.h"

namespace quorvin {
namespace {

namespace pf = platform;
using Status = FileReport::Status;

// Puts back the attributes that the gate cleared, on every way out of cl.
class AttributeRestore {
 public:
  explicit AttributeRestore(const std::string& path) : path_(path) {}
  ~AttributeRestore() { restore(); }
  AttributeRestore(const AttributeRestore&) = delete;
  AttributeRestore& operator=(const AttributeRestore&) = delete;

  void save(uint32_t attributes) { saved_ = attributes; }
  void restore() {
    if (saved_ != 0) pf::fs().setAttributes(path_, saved_);
    saved_ = 0;
  }

 private:
  const std::string& path_;
  uint32_t saved_ = 0;
};

// Removes the scratch file, once it is ours, on every way out of cl until it
// has taken the file's name. Must outlive the writer that holds it open.
class ScratchRemoval {
 public:
  explicit ScratchRemoval(std::string path) : path_(std::move(path)) {}
  ~ScratchRemoval() { removeNow(); }
  ScratchRemoval(const ScratchRemoval&) = delete;
  ScratchRemoval& operator=(const ScratchRemoval&) = delete;

  const std::string& path() const { return path_; }
  void arm() { armed_ = true; }
  void disarm() { armed_ = false; }
  void removeNow() {
    if (armed_) pf::fs().remove(path_);
    armed_ = false;
  }

 private:
  std::string path_;
  bool armed_ = false;
};

// The size of a file opened for reading only, so that a dry run can measure
// a read-only file without clearing its attributes.
int64_t readOnlySize(const std::string& path) {
  std::unique_ptr<pf::File> file;
  int rc = pf::fs().open(path, pf::kRead, pf::kShareRead | pf::kShareWrite,
                         pf::Disposition::kOpenExisting, &file);
  if (rc != 0) throw IoError(rc, path);
  int64_t size = 0;
  rc = file->size(&size);
  const int closed = file->close();
  if (rc != 0) throw IoError(rc, path);
  if (closed != 0) throw IoError(closed, path);
  return size;
}

// Creates the scratch file in place of whatever a run before left under its
// name. The name is usually free, so the create comes first.
void createScratch(LineWriter& writer, const std::string& path) {
  try {
    writer.createNew(path);
    return;
  } catch (const IoError& error) {
    if (error.code() != pf::err::kAlreadyExists) throw;
  }
  const int removed = pf::fs().remove(path);
  if (removed == 0 || removed == pf::err::kFileNotFound || removed == pf::err::kPathNotFound) {
    writer.createNew(path);
  } else {
    // Something stays under the scratch name: the plain create then fails
    // as that file's state dictates (32 when it is the file being read).
    writer.create(path);
  }
}

// True when the names are the same but for the case of ASCII letters.
bool sameNameAnyCase(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The job's aside name in folder, ready for use: its delete in hand is
// done, and once per folder whatever a process that died left under it is
// removed. "" when the file in hand has that name, which is never removed.
std::string freeAside(RunContext& run, const std::string& folder, const pf::FolderEntry& entry) {
  const std::string name = asideName(run.scratchName);
  if (sameNameAnyCase(entry.name, name)) return {};
  std::string aside = folder + name;
  if (run.remover) run.remover->wait();
  if (run.asideSwept != folder) {
    pf::fs().remove(aside);
    run.asideSwept = folder;
  }
  return aside;
}

// Gives the file a second name, the job's aside name, so that the replace
// does not drop the old content's last name. Returns that name, or "" when
// it cannot be had: the file then goes without.
std::string setAside(RunContext& run, const std::string& folder, const pf::FolderEntry& entry) {
  const std::string aside = freeAside(run, folder, entry);
  if (aside.empty()) return {};
  const std::string path = folder + entry.name;
  pf::FileSystem& fs = pf::fs();
  int rc = fs.hardLink(path, aside);
  // A name that is still there was left by a process that died.
  if (rc == pf::err::kAlreadyExists && fs.remove(aside) == 0) rc = fs.hardLink(path, aside);
  return rc == 0 ? aside : std::string();
}

// Deletes the older backup (its attributes already cleared): moved to the
// aside name and left to the remover when it can be, else at once.
void removeOlderBackup(RunContext& run, const std::string& folder, const pf::FolderEntry& entry,
                       const std::string& backup) {
  pf::FileSystem& fs = pf::fs();
  // Without backups the aside name is wanted for the file's own old content.
  const std::string aside =
      run.remover && run.settings.KeepBackups ? freeAside(run, folder, entry) : std::string();
  if (!aside.empty()) {
    int rc = fs.rename(backup, aside);
    if (rc == pf::err::kAlreadyExists && fs.remove(aside) == 0) rc = fs.rename(backup, aside);
    if (rc == 0) {
      run.remover->remove(aside);
      return;
    }
  }
  fs.remove(backup);
}

// The file under its name at the start of a rewrite: its stamp and the size
// the rewrite measured. Another program that writes to the file after the
// reader passed its end would lose those bytes to the replace; comparing
// stamps before and after the replace catches that, narrowing the time in
// which a write can still be lost to the few instructions between the last
// look and the replace (or the put-back). Nothing short of keeping others
// from writing to the file closes it.
class ReadState {
 public:
  ReadState(const std::string& path, int64_t size) : size_(size) {
    known_ = pf::fs().fileStamp(path, &stamp_) == 0;
  }
  // True unless name is known to hold something other than what was read.
  // A file whose stamp could not be had at the start goes unchecked.
  bool holds(const std::string& name) const {
    if (!known_) return true;
    pf::FileStamp now;
    return pf::fs().fileStamp(name, &now) == 0 && now == stamp_ && now.size == size_;
  }

 private:
  int64_t size_;
  pf::FileStamp stamp_;
  bool known_ = false;
};

constexpr const char* kChanged = "changed while it was cleaned";

void passOver(RunContext& run, FileReport& report, const char* reason) {
  run.view.showNotice();
  report.status = Status::kPassedOver;
  report.reason = reason;
}

void addToTotals(RunContext& run, int64_t sizeBefore, int64_t sizeAfter) {
  run.state.BytesBefore += sizeBefore;
  run.state.BytesAfter += sizeAfter;
  run.view.setTotals(totalsText(run.state.BytesAfter, run.state.BytesBefore));
}

void rewrite(RunContext& run, const std::string& folder, const pf::FolderEntry& entry,
             FileReport& report) {
  pf::FileSystem& fs = pf::fs();
  const std::string& path = report.path;

  // A link, pipe, socket, device or folder is never opened or replaced. A
  // name that is gone altogether goes on, so that its open reports it.
  if (!fs.isRegularFile(path)) {
    uint32_t present = 0;
    if (fs.getAttributes(path, &present) == 0) {
      passOver(run, report, "not a regular file");
      return;
    }
  }

  AttributeRestore attributes(path);
  if (entry.attributes != 0 && entry.attributes != pf::attr::kArchive) {
    if (!run.settings.ProcessProtected) {
      passOver(run, report, "protected attributes");
      return;
    }
    if (!run.dryRun) {
      // When the attributes cannot be read, the listing's word is the best
      // account of what to put back.
      uint32_t saved = entry.attributes;
      if (fs.getAttributes(path, &saved) != 0) saved = entry.attributes;
      attributes.save(saved);
      fs.setAttributes(path, 0);
    }
  }

  int64_t sizeBefore = 0;
  if (run.dryRun) {
    sizeBefore = readOnlySize(path);
  } else {
    SizeProbe probe;
    probe.open(path);
    sizeBefore = probe.size();
    probe.close();
  }
  report.bytesBefore = sizeBefore;
  std::optional<ReadState> readState;
  if (!run.dryRun) readState.emplace(path, sizeBefore);

  LineReader reader;
  reader.open(path, run.lineEnds);

  ScratchRemoval scratch(folder + run.scratchName);
  std::optional<LineWriter> writer;
  if (!run.dryRun) {
    writer.emplace();
    createScratch(*writer, scratch.path());
    scratch.arm();
  }

  const bool keepEnds = run.lineEnds == LineEnds::kKeep;
  CleanState state;
  std::string cleaned;
  int64_t bytesRead = 0;
  int64_t bytesOut = 0;
  bool identical = true;
  while (!reader.atEnd()) {
    const std::string_view line = reader.readLineView();
    bytesRead += static_cast<int64_t>(line.size());
    run.view.setProgress(
        static_cast<int>(std::min<int64_t>(extendedPercent(bytesRead, sizeBefore), 100)));
    const std::string_view lineEnd = keepEnds ? reader.lastLineEnd() : std::string_view("\r\n");
    size_t cleanedSize = 0;
    if (writer) {
      cleanedSize =
          writeCleanedLine(*writer, line, run.settings.MarkupMode, state, lineEnd, cleaned);
    } else {
      cleanLine(line, run.settings.MarkupMode, state, cleaned);
      cleanedSize = cleaned.size();
    }
    // The cleaner only ever removes bytes, so an unchanged length is an unchanged line.
    if (cleanedSize != line.size() || reader.lastLineEnd() != lineEnd) identical = false;
    bytesOut += static_cast<int64_t>(cleanedSize + lineEnd.size());
  }

  // Rewriting from the lines would lose whatever follows the first 0x1A.
  if (reader.stoppedAtEndMark() && reader.position() + 1 < sizeBefore) {
    reader.close();
    writer.reset();
    scratch.removeNow();
    passOver(run, report, "bytes after the end-of-text mark");
    return;
  }

  run.view.setProgress(100);
  reader.close();

  if (run.dryRun) {
    addToTotals(run, sizeBefore, bytesOut);
    report.bytesAfter = bytesOut;
    report.status = identical && bytesOut == sizeBefore ? Status::kUnchanged : Status::kCleaned;
    return;
  }
  writer->close();

  if (fs.copyPermissions(path, scratch.path()) != 0) {
    writer.reset();
    scratch.removeNow();
    passOver(run, report, "permissions could not be kept");
    return;
  }

  // Before anything is listed, linked or deleted for the replace.
  if (!readState->holds(path)) {
    writer.reset();
    scratch.removeNow();
    passOver(run, report, kChanged);
    return;
  }

  const std::string backup = path + kBackupSuffix;
  if (fs.fileExists(backup)) {
    fs.setAttributes(backup, 0);
    removeOlderBackup(run, folder, entry, backup);
  }

  // The old content gets its backup name before the cleaned file takes the
  // file's name, so that at every moment one of them holds it.
  enum class Aside { kNone, kLinked, kRenamed } aside = Aside::kNone;
  if (run.settings.KeepBackups) {
    // The record of what the backup will hold reaches the disk before it is made.
    pf::FileStamp held;
    if (fs.fileStamp(path, &held) != 0) {
      scratch.removeNow();
      passOver(run, report, "backup could not be made");
      return;
    }
    run.backups.AppendBackup(path + kBackupListSuffix, held);
    if (fs.hardLink(path, backup) == 0) {
      aside = Aside::kLinked;
    } else if (fs.rename(path, backup) == 0) {
      aside = Aside::kRenamed;
    } else {
      scratch.removeNow();
      passOver(run, report, "backup could not be made");
      return;
    }
  }

  // Without backups the old content keeps the aside name through the
  // replace, so that it can be put back if it changed meanwhile.
  std::string oldName;
  if (!run.settings.KeepBackups) oldName = setAside(run, folder, entry);

  if (fs.replace(scratch.path(), path) != 0) {
    if (aside == Aside::kRenamed) fs.rename(backup, path);
    // The file was not cleaned, so it needs no backup; a link would also
    // share the attributes put back below.
    if (aside == Aside::kLinked) fs.remove(backup);
    if (!oldName.empty()) fs.remove(oldName);
    scratch.removeNow();
    passOver(run, report, "replace failed");
    return;
  }
  scratch.disarm();

  // The old content under its second name is still what was read, or the
  // bytes written to it meanwhile go back under the file's name.
  const std::string& held = aside != Aside::kNone ? backup : oldName;
  if (!held.empty() && !readState->holds(held)) {
    const int rc = fs.replace(held, path);
    if (rc != 0) {
      // The cleaned file stays; the old content keeps a name that no run deletes.
      if (!oldName.empty()) fs.rename(oldName, backup);
      throw IoError(rc, path);
    }
    passOver(run, report, kChanged);
    return;
  }

  if (!oldName.empty()) {
    if (run.remover)
      run.remover->remove(oldName);
    else
      fs.remove(oldName);
  }

  SizeProbe after;
  after.open(path);
  const int64_t sizeAfter = after.size();
  addToTotals(run, sizeBefore, sizeAfter);
  attributes.restore();
  after.close();

  report.bytesAfter = sizeAfter;
  report.status = identical && bytesOut == sizeBefore ? Status::kUnchanged : Status::kCleaned;
}

}  // namespace

std::string asideName(const std::string& scratchName) {
  constexpr std::string_view kTmp = ".TMP";
  std::string_view stem = scratchName;
  if (stem.ends_with(kTmp)) stem.remove_suffix(kTmp.size());
  return std::string(stem) + ".OLD" + std::string(kTmp);
}

void cl(RunContext& run, const std::string& folder, const platform::FolderEntry& entry) {
  FileReport report;
  report.path = folder + entry.name;
  try {
    rewrite(run, folder, entry, report);
  } catch (const std::exception& error) {
    report.status = Status::kFailed;
    report.reason = error.what();
    run.view.fileDone(report);
    throw;
  }
  // The bare scratch name in the current folder, whatever folder the file is in.
  if (!run.dryRun) platform::fs().remove(run.scratchName);
  run.view.fileDone(report);
}

}  // namespace quorvin
