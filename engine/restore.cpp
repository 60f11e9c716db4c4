#include "engine/restore.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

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

// Compares bytes, as they come, with the content of a file, read in order.
class ContentMatch {
 public:
  explicit ContentMatch(const std::string& path) : path_(path) {
    int rc = pf::fs().open(path, pf::kRead, pf::kShareRead, pf::Disposition::kOpenExisting, &file_);
    if (rc != 0) throw IoError(rc, path);
  }
  ~ContentMatch() {
    if (file_) file_->close();
  }
  ContentMatch(const ContentMatch&) = delete;
  ContentMatch& operator=(const ContentMatch&) = delete;

  bool matching() const { return matching_; }

  void feed(std::string_view bytes) {
    while (matching_ && !bytes.empty()) {
      if (next_ == got_ && !fill()) {
        matching_ = false;  // the file is shorter
        return;
      }
      const size_t n = std::min(bytes.size(), got_ - next_);
      if (bytes.compare(0, n, std::string_view(buffer_.data() + next_, n)) != 0) {
        matching_ = false;
        return;
      }
      next_ += n;
      bytes.remove_prefix(n);
    }
  }

  // True when every byte fed matched and the file holds no more.
  bool matchedWhole() {
    if (!matching_) return false;
    if (next_ < got_) return false;
    return !fill();
  }

 private:
  bool fill() {
    size_t got = 0;
    if (int rc = file_->read(buffer_.data(), buffer_.size(), &got)) throw IoError(rc, path_);
    next_ = 0;
    got_ = got;
    return got > 0;
  }

  std::string path_;
  std::unique_ptr<pf::File> file_;
  std::array<char, kTextBufferSize> buffer_{};
  size_t next_ = 0;
  size_t got_ = 0;
  bool matching_ = true;
};

// One reading of the backup, cleaned in the window's markup mode, in plain
// mode and with the HTML-aware cleaner at once.
bool matchesOneReading(const std::string& current, const std::string& backup, LineEnds ends) {
  struct Form {
    FileCleaner cleaner;
    ContentMatch match;
  };
  Form forms[] = {{FileCleaner(true, false), ContentMatch(current)},
                  {FileCleaner(false, false), ContentMatch(current)},
                  {FileCleaner(true, true), ContentMatch(current)}};
  LineReader reader;
  reader.open(backup, ends);
  std::string line;
  std::string cleaned;
  while (!reader.atEnd()) {
    reader.readLine(line);
    const std::string_view end =
        ends == LineEnds::kKeep ? reader.lastLineEnd() : std::string_view("\r\n");
    bool any = false;
    for (Form& form : forms) {
      if (!form.match.matching()) continue;
      form.cleaner.clean(line, cleaned);
      form.match.feed(cleaned);
      form.match.feed(end);
      any = any || form.match.matching();
    }
    if (!any) return false;
  }
  reader.close();
  for (Form& form : forms)
    if (form.match.matchedWhole()) return true;
  return false;
}

// Attribute words that the rewriter lets through without clearing anything.
bool plainAttributes(uint32_t attributes) {
  return attributes == 0 || attributes == pf::attr::kArchive;
}

// How many names the file at path has; 1 when that cannot be told.
uint32_t namesOf(const std::string& path) {
  std::unique_ptr<pf::Folder> folder;
  const std::string_view parent = pf::parentFolder(path);
  if (pf::fs().openFolder(parent.empty() ? std::string(".") : std::string(parent), &folder) != 0)
    return 1;
  pf::FileInfo info;
  if (folder->stat(std::string(pf::baseName(path)), &info) != 0 || !info.regular) return 1;
  return info.links;
}

// A file with several names gets its backup's content in place, so that
// every name sees it again; the backup goes once the content is on the disk.
void putBackInPlace(RestoreReport& item) {
  pf::FileSystem& fs = pf::fs();
  auto fail = [&](const std::string& what, int rc) {
    item.outcome = Outcome::kFailed;
    item.reason = what + IoError::messageFor(rc);
  };
  std::unique_ptr<pf::File> target;
  std::unique_ptr<pf::File> source;
  if (int rc = fs.open(item.file, pf::kRead | pf::kWrite, pf::kShareRead,
                       pf::Disposition::kOpenExisting, &target))
    return fail("could not write the file: ", rc);
  if (int rc =
          fs.open(item.backup, pf::kRead, pf::kShareRead, pf::Disposition::kOpenExisting, &source))
    return fail("could not read the backup: ", rc);
  std::vector<char> buffer(kTextBufferSize);
  int64_t size = 0;
  for (;;) {
    size_t got = 0;
    if (int rc = source->read(buffer.data(), buffer.size(), &got))
      return fail("could not read the backup: ", rc);
    if (got == 0) break;
    if (int rc = target->write(buffer.data(), got)) return fail("could not write the file: ", rc);
    size += static_cast<int64_t>(got);
  }
  int rc = target->setSize(size);
  if (rc == 0) rc = target->sync();
  if (rc == 0) rc = target->close();
  if (rc != 0) return fail("could not write the file: ", rc);
  source.reset();
  if (int removed = fs.remove(item.backup))
    return fail("restored, but the backup could not be removed: ", removed);
  item.outcome = Outcome::kRestored;
}

void putBack(RestoreReport& item) {
  pf::FileSystem& fs = pf::fs();
  uint32_t attributes = 0;
  const bool present = fs.getAttributes(item.file, &attributes) == 0;
  if (present && pf::kCanSetFileSize && (attributes & pf::attr::kReadOnly) == 0 &&
      namesOf(item.file) > 1)
    return putBackInPlace(item);
  if (present) {
    if (!fs.isRegularFile(item.file)) {
      item.outcome = Outcome::kFailed;
      item.reason = "not a regular file";
      return;
    }
    // The cleaned file carries the original's permissions; the backup may not.
    if (fs.copyPermissions(item.file, item.backup) != 0) {
      item.outcome = Outcome::kFailed;
      item.reason = "permissions could not be kept";
      return;
    }
    if (!plainAttributes(attributes)) fs.setAttributes(item.file, 0);
  }
  if (int rc = fs.replace(item.backup, item.file)) {
    if (present && !plainAttributes(attributes)) fs.setAttributes(item.file, attributes);
    item.outcome = Outcome::kFailed;
    item.reason = "could not replace the file: " + IoError::messageFor(rc);
    return;
  }
  if (present && !plainAttributes(attributes))
    fs.setAttributes(item.file, attributes & ~pf::attr::kDirectory);
  item.outcome = Outcome::kRestored;
}

void leave(RestoreReport& item, Outcome outcome, std::string reason) {
  item.outcome = outcome;
  item.reason = std::move(reason);
}

// The file's content is what the run left, told apart from an edit.
bool leftAsCleaned(RestoreReport& item) {
  pf::FileSystem& fs = pf::fs();
  if (!fs.fileExists(item.file)) {
    leave(item, Outcome::kFileMissing, "file missing");
    return false;
  }
  try {
    if (!fs.isRegularFile(item.file) || !isCleanedFormOf(item.file, item.backup)) {
      leave(item, Outcome::kEdited, "edited since the run");
      return false;
    }
  } catch (const IoError& error) {
    leave(item, Outcome::kFailed, std::string("could not compare: ") + error.what());
    return false;
  }
  return true;
}

// The run was stopped after it recorded the backup and before it made it:
// there is no backup, and the file is still the one the record names.
bool neverMade(const ListedBackup& listed) {
  pf::FileSystem& fs = pf::fs();
  uint32_t ignored = 0;
  const int rc = fs.getAttributes(listed.file + kBackupSuffix, &ignored);
  if (listed.file.empty() || (rc != pf::err::kFileNotFound && rc != pf::err::kPathNotFound))
    return false;
  pf::FileStamp now;
  if (fs.fileStamp(listed.file, &now) != 0) return false;
  for (const ListLine* line : listed.lines)
    if (line->kind == ListLine::Kind::kRecord && line->record.content == now) return true;
  return false;
}

void restoreOne(const ListedBackup& listed, bool force, RestoreReport& item) {
  pf::FileSystem& fs = pf::fs();
  if (listed.file.empty()) return leave(item, Outcome::kNotMade, kNotMadeByARun);
  bool recorded = false;  // some line holds a record of what was made
  bool made = false;      // and one shows the backup as its run made it
  for (const ListLine* line : listed.lines) {
    if (line->kind != ListLine::Kind::kRecord) continue;
    recorded = true;
    made = made || checkListedBackup(*line) == BackupCheck::kMade;
  }
  uint32_t ignored = 0;
  if (fs.getAttributes(item.backup, &ignored) != 0)
    return leave(item, Outcome::kBackupMissing, "backup missing");
  if (made) {
    // Both names are one file: the run was stopped after it made the backup
    // and before the cleaned file took the file's name.
    if (sameFile(item.file, item.backup)) {
      // The file still holds what the backup holds; only the backup's name goes.
      if (int rc = fs.remove(item.backup))
        return leave(item, Outcome::kFailed,
                     "could not remove the backup: " + IoError::messageFor(rc));
      item.outcome = Outcome::kRestored;
      return;
    }
    if (!force && !leftAsCleaned(item)) return;
    return putBack(item);
  }
  // An earlier version's entry recorded nothing: only the file beside the
  // backup can show that a run made it, and that is all a forced restore
  // can go on as well.
  if (recorded || !fs.isRegularFile(item.backup))
    return leave(item, Outcome::kNotMade, kNotMadeByARun);
  if (!leftAsCleaned(item)) {
    if (force) leave(item, Outcome::kNotMade, kNotMadeByARun);
    return;
  }
  putBack(item);
}

}  // namespace

bool isCleanedFormOf(const std::string& current, const std::string& backup) {
  return matchesOneReading(current, backup, LineEnds::kSystem) ||
         matchesOneReading(current, backup, LineEnds::kKeep);
}

RestoreCounts restoreBackups(const AppState& state, bool force,
                             const std::function<void(const RestoreReport&)>& report) {
  const std::string& windows = state.WindowsFolder;
  const ListText list = readBackupList(windows);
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
    // A run still going may be about to make the backup it recorded.
    if (!inUse && neverMade(listed)) {
      for (const ListLine* line : listed.lines) drop.insert(line->text);
      continue;
    }
    RestoreReport item;
    item.file = listed.file.empty() ? listed.backup : listed.file;
    item.backup = listed.file.empty() ? listed.backup : listed.file + kBackupSuffix;
    ++counts.listed;
    if (inUse) {
      leave(item, Outcome::kRunGoing, kRunStillGoing);
    } else {
      restoreOne(listed, force, item);
    }
    if (item.outcome == Outcome::kRestored) {
      ++counts.restored;
    } else {
      ++counts.leftAlone;
    }
    if (item.outcome == Outcome::kRestored || item.outcome == Outcome::kBackupMissing)
      for (const ListLine* line : listed.lines) drop.insert(line->text);
    if (report) report(item);
  }
  dropListed(windows, drop);
  return counts;
}

}  // namespace quorvin
