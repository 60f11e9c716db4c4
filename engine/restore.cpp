#include "engine/restore.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "engine/attribute_journal.h"
#include "engine/backup_check.h"
#include "engine/backup_list.h"
#include "engine/io_error.h"
#include "engine/rewriter.h"
#include "engine/text_lines.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace quorvin {
namespace {

namespace pf = platform;
using Outcome = RestoreReport::Outcome;

// Opens a file by its name for reading, or throws IoError.
using Opener = std::function<std::unique_ptr<pf::File>(const std::string& name)>;

// The bytes of a file, one at a time, through a buffer.
class ByteStream {
 public:
  ByteStream(const Opener& open, const std::string& name) : name_(name), file_(open(name)) {}
  ~ByteStream() { file_->close(); }
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  int64_t size() {
    int64_t size = 0;
    if (int rc = file_->size(&size)) throw IoError(rc, name_);
    return size;
  }
  // False at the end of the file.
  bool next(char* c) {
    if (next_ == got_) {
      size_t got = 0;
      if (int rc = file_->read(buffer_.data(), buffer_.size(), &got)) throw IoError(rc, name_);
      next_ = 0;
      got_ = got;
      if (got == 0) return false;
    }
    *c = buffer_[next_++];
    return true;
  }

 private:
  std::string name_;
  std::unique_ptr<pf::File> file_;
  std::array<char, kTextBufferSize> buffer_{};
  size_t next_ = 0;
  size_t got_ = 0;
};

// Follows a file, offset by offset, against its backup and one cleaned form
// of the backup, which comes in order through feed: whether it is the one,
// the other, or between them (see BackupRelation::kBetween). Between them,
// the file passes through up to three parts, backup, cleaned, backup;
// phases_ holds the parts (bits 1, 2 and 4) that the bytes so far can end
// in, each reachable only from itself or an earlier one.
class MixMatch {
 public:
  MixMatch(const Opener& open, const std::string& file, const std::string& backup)
      : file_(open, file),
        backup_(open, backup),
        fileSize_(file_.size()),
        oldSize_(backup_.size()) {}

  bool alive() const { return phases_ != 0 || cleaned_; }

  void feed(std::string_view cleaned) {
    for (const char c : cleaned) {
      if (!alive()) return;
      if (at_ < fileSize_) step(&c);
      ++cleanedSize_;
    }
  }

  struct Verdict {
    bool same = false;
    bool cleaned = false;
    bool between = false;
  };
  // Once the cleaned form is fed whole.
  Verdict finish() {
    while (alive() && at_ < fileSize_) step(nullptr);
    Verdict verdict;
    if (!alive()) return verdict;
    const int64_t n = fileSize_, old = oldSize_, cleaned = cleanedSize_;
    verdict.same = (phases_ & 1) && n == old;
    verdict.cleaned = cleaned_ && n == cleaned;
    // Where the writes stopped, or the size of the one the file was: in the
    // backup's part, the cleaned text was cut already; in the cleaned part,
    // the backup's text was.
    verdict.between = ((phases_ & 1) && (n == old || (cleaned <= n && n <= old))) ||
                      ((phases_ & 2) && (n == cleaned || (old <= n && n <= cleaned))) ||
                      ((phases_ & 4) && n == old);
    return verdict;
  }

 private:
  // The file's next byte against the backup's there and, when given, the
  // cleaned form's.
  void step(const char* cleaned) {
    char c = 0;
    if (!file_.next(&c)) {
      fileSize_ = at_;  // it shrank meanwhile
      return;
    }
    char old = 0;
    const bool asOld = at_ < oldSize_ && backup_.next(&old) && old == c;
    const bool asCleaned = cleaned && *cleaned == c;
    cleaned_ = cleaned_ && asCleaned;
    const unsigned from = phases_ & (~phases_ + 1);  // the earliest part still open
    unsigned next = 0;
    if (asOld && from == 1) next |= 1;
    if (asCleaned && from != 0 && from <= 2) next |= 2;
    if (asOld && from != 0) next |= 4;
    phases_ = next;
    ++at_;
  }

  ByteStream file_;
  ByteStream backup_;
  int64_t fileSize_;
  int64_t oldSize_;
  int64_t at_ = 0;
  int64_t cleanedSize_ = 0;
  unsigned phases_ = 7;
  bool cleaned_ = true;  // every byte so far is the cleaned form's
};

// The backup cleaned in the window's markup mode, in plain mode and with
// the HTML-aware cleaner at once, each followed against the file; ends
// stands for the two ways a run reads lines.
void followReadings(const Opener& open, const std::string& file, const std::string& backup,
                    LineEnds ends, MixMatch::Verdict* verdict) {
  struct Form {
    FileCleaner cleaner;
    MixMatch match;
  };
  Form forms[] = {{FileCleaner({Markup::kClassic}), MixMatch(open, file, backup)},
                  {FileCleaner({Markup::kPlain}), MixMatch(open, file, backup)},
                  {FileCleaner({Markup::kHtml}), MixMatch(open, file, backup)}};
  LineReader reader;
  reader.open(open(backup), backup, ends);
  std::string line;
  std::string cleaned;
  while (!reader.atEnd()) {
    reader.readLine(line);
    const std::string_view end =
        ends == LineEnds::kKeep ? reader.lastLineEnd() : std::string_view("\r\n");
    bool any = false;
    for (Form& form : forms) {
      if (!form.match.alive()) continue;
      form.cleaner.clean(line, cleaned);
      form.match.feed(cleaned);
      form.match.feed(end);
      any = any || form.match.alive();
    }
    if (!any) break;
  }
  reader.close();
  for (Form& form : forms) {
    const MixMatch::Verdict one = form.match.finish();
    verdict->same = verdict->same || one.same;
    verdict->cleaned = verdict->cleaned || one.cleaned;
    verdict->between = verdict->between || one.between;
  }
}

MixMatch::Verdict follow(const Opener& open, const std::string& file, const std::string& backup) {
  MixMatch::Verdict verdict;
  followReadings(open, file, backup, LineEnds::kSystem, &verdict);
  if (!verdict.cleaned) followReadings(open, file, backup, LineEnds::kKeep, &verdict);
  return verdict;
}

Opener openerIn(pf::Folder& folder) {
  return [&folder](const std::string& name) {
    std::unique_ptr<pf::File> file;
    if (int rc =
            folder.open(name, pf::kRead, pf::kShareRead, pf::Disposition::kOpenExisting, &file))
      throw IoError(rc, folder.path() + name);
    return file;
  };
}

// Attribute words that the rewriter lets through without clearing anything.
bool plainAttributes(uint32_t attributes) {
  return attributes == 0 || attributes == pf::attr::kArchive;
}

void leave(RestoreReport& item, Outcome outcome, std::string reason) {
  item.outcome = outcome;
  item.reason = std::move(reason);
}

void fail(RestoreReport& item, const std::string& what, int rc) {
  leave(item, Outcome::kFailed, what + IoError::messageFor(rc));
}

// Only the backup's name goes: the file holds what it holds.
void dropBackupName(ListedPlace& place, RestoreReport& item) {
  if (int rc = place.folder->removeOwn(place.backup))
    return fail(item, "could not remove the backup: ", rc);
  item.outcome = Outcome::kRestored;
}

// A file with several names gets its backup's content in place, so that
// every name sees it again, and its last write time, so that the file is
// as the backup recorded it; the backup goes once that is on the disk.
// Cut short, the file is between its backup and what it held, which the
// next restore finishes.
void putBackInPlace(ListedPlace& place, const pf::FileInfo& backup, RestoreReport& item) {
  pf::Folder& folder = *place.folder;
  std::unique_ptr<pf::File> target;
  std::unique_ptr<pf::File> source;
  if (int rc = folder.open(place.file, pf::kRead | pf::kWrite, pf::kShareRead,
                           pf::Disposition::kOpenExisting, &target))
    return fail(item, "could not write the file: ", rc);
  if (int rc = folder.open(place.backup, pf::kRead, pf::kShareRead, pf::Disposition::kOpenExisting,
                           &source))
    return fail(item, "could not read the backup: ", rc);
  std::vector<char> buffer(kTextBufferSize);
  int64_t size = 0;
  for (;;) {
    size_t got = 0;
    if (int rc = source->read(buffer.data(), buffer.size(), &got))
      return fail(item, "could not read the backup: ", rc);
    if (got == 0) break;
    if (int rc = target->write(buffer.data(), got))
      return fail(item, "could not write the file: ", rc);
    size += static_cast<int64_t>(got);
  }
  int rc = target->setSize(size);
  // Where it cannot be set, a restore cut short after the backup went says
  // "backup missing" rather than nothing.
  if (rc == 0) target->setWrittenTime(backup.stamp.written);
  if (rc == 0) rc = target->sync();
  if (rc == 0) rc = target->close();
  if (rc != 0) return fail(item, "could not write the file: ", rc);
  source.reset();
  if (int removed = folder.removeOwn(place.backup))
    return fail(item, "restored, but the backup could not be removed: ", removed);
  item.outcome = Outcome::kRestored;
}

// The backup takes the file's name in one step, with the file's owner and
// permission bits; a protected file's attributes go on the restored file.
void putBack(ListedPlace& place, const pf::FileInfo& backup, RestoreReport& item) {
  pf::Folder& folder = *place.folder;
  pf::FileInfo now;
  const int looked = folder.stat(place.file, &now);
  if (looked != 0 && !isGone(looked)) return fail(item, "could not look at the file: ", looked);
  const bool present = looked == 0;
  if (present && !now.regular) return leave(item, Outcome::kFailed, "not a regular file");
  if (present && pf::kCanSetFileSize && !(now.attributes & pf::attr::kReadOnly) && now.links > 1)
    return putBackInPlace(place, backup, item);
  if (present && now.hasOwner) {
    std::unique_ptr<pf::File> file;
    int rc =
        folder.open(place.backup, pf::kRead, pf::kShareRead, pf::Disposition::kOpenExisting, &file);
    if (rc == 0) {
      file->setOwner(now);  // where the process may
      rc = file->setPermissions(now);
      file->close();
    }
    if (rc != 0) return leave(item, Outcome::kFailed, "permissions could not be kept");
  }
  const bool protectedFile = present && !plainAttributes(now.attributes);
  AttributeRestore attributes(folder, place.file, item.file);
  if (protectedFile && pf::kReplaceNeedsWritable) {
    try {
      attributes.clear(now.attributes);
    } catch (const IoError& error) {
      return leave(item, Outcome::kFailed,
                   std::string("could not record its attributes: ") + error.what());
    }
  }
  if (int rc = folder.replace(place.backup, place.file))
    return fail(item, "could not replace the file: ", rc);
  if (protectedFile && !pf::kReplaceNeedsWritable)
    folder.setAttributes(place.file, now.attributes & ~pf::attr::kDirectory);
  item.outcome = Outcome::kRestored;
}

// Whether the file is what the run left, told apart from an edit: its
// backup's content, its cleaned form, or between them.
bool leftByTheRun(ListedPlace& place, RestoreReport& item, BackupRelation* relation) {
  pf::FileInfo file;
  const int rc = place.folder->stat(place.file, &file);
  if (isGone(rc)) {
    leave(item, Outcome::kFileMissing, "file missing");
    return false;
  }
  if (rc != 0) {
    fail(item, "could not look at the file: ", rc);
    return false;
  }
  try {
    *relation = file.regular ? relationToBackup(*place.folder, place.file, place.backup)
                             : BackupRelation::kOther;
  } catch (const IoError& error) {
    leave(item, Outcome::kFailed, std::string("could not compare: ") + error.what());
    return false;
  }
  if (*relation == BackupRelation::kOther) {
    leave(item, Outcome::kEdited, "edited since the run");
    return false;
  }
  return true;
}

// The run was stopped after it recorded the backup and before it made it,
// or a restore after the backup went and before the list was told: there
// is no backup, and the file has the size and last write time that the
// record names. That is the file itself where the backup was to be its
// second name or its old name, and the content it was copied from where
// it was to be a copy (a file with several names).
bool neverMade(const ListedBackup& listed, ListedPlace& place) {
  pf::FileInfo now;
  if (place.folder->stat(place.file, &now) != 0 || !now.regular) return false;
  for (const ListLine* line : listed.lines) {
    const pf::FileStamp& recorded = line->record.content;
    if (line->kind == ListLine::Kind::kRecord && now.stamp.size == recorded.size &&
        now.stamp.written == recorded.written && now.stamp.volume == recorded.volume)
      return true;
  }
  return false;
}

// Sets needsNothing, and reports nothing, where there was nothing to put back.
void restoreOne(const ListedBackup& listed, bool force, RestoreReport& item, bool& needsNothing) {
  if (listed.file.empty()) return leave(item, Outcome::kNotMade, kNotMadeByARun);
  ListedPlace place;
  if (int rc = openListedPlace(listed.file, &place)) {
    if (isGone(rc)) return leave(item, Outcome::kBackupMissing, "backup missing");
    return fail(item, "could not open its folder: ", rc);
  }
  pf::FileInfo backup;
  if (int rc = place.folder->stat(place.backup, &backup)) {
    if (!isGone(rc)) return fail(item, "could not look at the backup: ", rc);
    needsNothing = neverMade(listed, place);
    return leave(item, Outcome::kBackupMissing, "backup missing");
  }
  bool recorded = false;  // some line holds a record of what was made
  bool made = false;      // and one shows the backup as its run made it
  for (const ListLine* line : listed.lines) {
    if (line->kind != ListLine::Kind::kRecord) continue;
    recorded = true;
    made = made || (backup.regular && backup.stamp == line->record.content);
  }
  if (made) {
    // Both names are one file: the run was stopped after it made the backup
    // and before the cleaned file took the file's name.
    pf::FileInfo file;
    if (place.folder->stat(place.file, &file) == 0 && file.stamp.sameFileAs(backup.stamp))
      return dropBackupName(place, item);
    BackupRelation relation = BackupRelation::kOther;
    if (!force && !leftByTheRun(place, item, &relation)) return;
    if (relation == BackupRelation::kSame) return dropBackupName(place, item);
    return putBack(place, backup, item);
  }
  // An earlier version's entry recorded nothing: only the file beside the
  // backup can show that a run made it, and that is all a forced restore
  // can go on as well.
  if (recorded || !backup.regular) return leave(item, Outcome::kNotMade, kNotMadeByARun);
  BackupRelation relation = BackupRelation::kOther;
  if (!leftByTheRun(place, item, &relation)) {
    if (force) leave(item, Outcome::kNotMade, kNotMadeByARun);
    return;
  }
  if (relation != BackupRelation::kCleaned) {
    return leave(item, force ? Outcome::kNotMade : Outcome::kEdited,
                 force ? kNotMadeByARun : "edited since the run");
  }
  putBack(place, backup, item);
}

}  // namespace

bool isCleanedFormOf(const std::string& current, const std::string& backup) {
  const Opener open = [](const std::string& path) {
    std::unique_ptr<pf::File> file;
    if (int rc =
            pf::fs().open(path, pf::kRead, pf::kShareRead, pf::Disposition::kOpenExisting, &file))
      throw IoError(rc, path);
    return file;
  };
  return follow(open, current, backup).cleaned;
}

BackupRelation relationToBackup(pf::Folder& folder, const std::string& file,
                                const std::string& backup) {
  const MixMatch::Verdict verdict = follow(openerIn(folder), file, backup);
  if (verdict.same) return BackupRelation::kSame;
  if (verdict.cleaned) return BackupRelation::kCleaned;
  if (verdict.between) return BackupRelation::kBetween;
  return BackupRelation::kOther;
}

RestoreCounts restoreBackups(const AppState& state, bool force,
                             const std::function<void(const RestoreReport&)>& report) {
  const std::string& windows = state.WindowsFolder;
  recoverClearedAttributes();
  ListText list;
  if (!readBackupListIfAny(windows, &list)) return {};
  std::map<std::string, bool> going;
  RestoreCounts counts;
  std::set<std::string> drop;
  for (const ListedBackup& listed : gatherListed(list)) {
    bool inUse = false;
    for (const ListLine* line : listed.lines) {
      if (line->kind != ListLine::Kind::kRecord) continue;
      const auto [it, added] = going.emplace(line->record.run, false);
      if (added) it->second = runGoing(windows, line->record.run);
      inUse = inUse || it->second;
    }
    RestoreReport item;
    item.file = listed.file.empty() ? listed.backup : listed.file;
    item.backup = listed.file.empty() ? listed.backup : listed.file + kBackupSuffix;
    // A run still going may be about to make the backup it recorded.
    bool needsNothing = false;
    if (inUse) {
      leave(item, Outcome::kRunGoing, kRunStillGoing);
    } else {
      restoreOne(listed, force, item, needsNothing);
    }
    if (needsNothing || item.outcome == Outcome::kRestored ||
        item.outcome == Outcome::kBackupMissing)
      for (const ListLine* line : listed.lines) drop.insert(line->text);
    if (needsNothing) continue;
    ++counts.listed;
    if (item.outcome == Outcome::kRestored) {
      ++counts.restored;
    } else {
      ++counts.leftAlone;
    }
    if (report) report(item);
  }
  dropListed(windows, drop);
  return counts;
}

}  // namespace quorvin
