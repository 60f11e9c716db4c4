#include "engine/restore.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/backup_list.h"
#include "engine/io_error.h"
#include "engine/line_cleaner.h"
#include "engine/rewriter.h"
#include "engine/text_lines.h"
#include "platform/file_system.h"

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

// One reading of the backup, cleaned in markup and in plain mode at once.
bool matchesOneReading(const std::string& current, const std::string& backup, LineEnds ends) {
  struct Form {
    bool markup;
    CleanState state;
    ContentMatch match;
  };
  Form forms[] = {{true, {}, ContentMatch(current)}, {false, {}, ContentMatch(current)}};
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
      cleanLine(line, form.markup, form.state, cleaned);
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

#ifdef _WIN32
// Names compare without regard to case here.
std::string nameKey(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}
#else
std::string nameKey(std::string name) {
  return name;
}
#endif

bool endsWithSuffix(const std::string& entry, std::string_view suffix) {
  return entry.size() > suffix.size() &&
         nameKey(entry.substr(entry.size() - suffix.size())) == nameKey(std::string(suffix));
}

// Attribute words that the rewriter lets through without clearing anything.
bool plainAttributes(uint32_t attributes) {
  return attributes == 0 || attributes == pf::attr::kArchive;
}

void putBack(RestoreReport& item) {
  pf::FileSystem& fs = pf::fs();
  uint32_t attributes = 0;
  const bool present = fs.getAttributes(item.file, &attributes) == 0;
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

void restoreOne(RestoreReport& item, bool force) {
  pf::FileSystem& fs = pf::fs();
  if (!fs.isRegularFile(item.backup)) {
    item.outcome = Outcome::kBackupMissing;
    item.reason = "backup missing";
    return;
  }
  if (!force) {
    if (!fs.fileExists(item.file)) {
      item.outcome = Outcome::kFileMissing;
      item.reason = "file missing";
      return;
    }
    try {
      if (!fs.isRegularFile(item.file) || !isCleanedFormOf(item.file, item.backup)) {
        item.outcome = Outcome::kEdited;
        item.reason = "edited since the run";
        return;
      }
    } catch (const IoError& error) {
      item.outcome = Outcome::kFailed;
      item.reason = std::string("could not compare: ") + error.what();
      return;
    }
  }
  putBack(item);
}

std::vector<std::string> readEntries(const std::string& listPath) {
  std::vector<std::string> entries;
  LineReader reader;
  reader.open(listPath);
  std::string line;
  while (!reader.atEnd()) {
    reader.readLine(line);
    entries.push_back(line);
  }
  reader.close();
  return entries;
}

// Writes the list whole beside itself, then puts it in place, so that a
// failure leaves the old list as it was.
void writeEntries(const std::string& listPath, const std::vector<std::string>& entries) {
  const std::string scratch = listPath + ".new";
  {
    LineWriter writer;
    writer.create(scratch);
    for (const std::string& entry : entries) writer.writeLine(entry);
    writer.close();
  }
  if (int rc = pf::fs().replace(scratch, listPath)) {
    pf::fs().remove(scratch);
    throw IoError(rc, listPath);
  }
}

}  // namespace

bool isCleanedFormOf(const std::string& current, const std::string& backup) {
  return matchesOneReading(current, backup, LineEnds::kSystem) ||
         matchesOneReading(current, backup, LineEnds::kKeep);
}

RestoreCounts restoreBackups(const AppState& state, bool force,
                             const std::function<void(const RestoreReport&)>& report) {
  const std::string listPath = state.WindowsFolder + BackupList::kFileName;
  const std::vector<std::string> entries = readEntries(listPath);

  RestoreCounts counts;
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& entry : entries) {
    if (!endsWithSuffix(entry, kBackupListSuffix)) continue;
    RestoreReport item;
    item.file = entry.substr(0, entry.size() - std::string_view(kBackupListSuffix).size());
    // Entries of the same file name its one backup; the first one restores it.
    if (!seen.insert(nameKey(item.file)).second) continue;
    item.backup = item.file + kBackupSuffix;
    ++counts.listed;
    restoreOne(item, force);
    if (item.outcome == Outcome::kRestored) {
      ++counts.restored;
    } else {
      ++counts.leftAlone;
      if (item.outcome != Outcome::kBackupMissing) kept.push_back(entry);
    }
    if (report) report(item);
  }
  writeEntries(listPath, kept);
  return counts;
}

}  // namespace quorvin
