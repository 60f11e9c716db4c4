#include "engine/attribute_journal.h"

#include <map>
#include <string_view>
#include <vector>

#include "engine/io_error.h"
#include "platform/hex_digits.h"
#include "platform/paths.h"
#include "platform/places.h"

namespace quorvin {
namespace {

namespace pf = platform;

constexpr const char* kJournalMask = "quorvin1.*.att";
constexpr uint32_t kProtecting = pf::attr::kReadOnly | pf::attr::kHidden | pf::attr::kSystem;

std::string hex8(uint32_t value) {
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4)
    out[static_cast<size_t>(i)] = pf::kHexDigits[value & 15];
  return out;
}

// "C <attributes> <length> <path>\n", "R <length> <path>\n",
// "A <length> <path> <length> <aside>\n" or "P <length> <path>\n": the
// lengths keep any byte of a path from ending a record.
std::string record(char kind, const std::string& path, const std::string& attributes,
                   const std::string& aside = {}) {
  std::string line(1, kind);
  line += ' ';
  if (!attributes.empty()) line += attributes + ' ';
  line += std::to_string(path.size()) + ' ' + path;
  if (kind == 'A') line += ' ' + std::to_string(aside.size()) + ' ' + aside;
  return line + '\n';
}

// Reads a number (base 10 or 16) that a space ends; false when there is none.
bool number(std::string_view& text, int base, uint64_t* out) {
  const size_t space = text.find(' ');
  if (space == 0 || space == std::string_view::npos || space > 16) return false;
  uint64_t value = 0;
  for (char c : text.substr(0, space)) {
    const int digit = pf::lowerHexValue(c);
    if (digit < 0 || digit >= base) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  text.remove_prefix(space + 1);
  *out = value;
  return true;
}

// One file may be cleared and put back several times in a run: C, R, C leaves a count of 1, with
// the attributes of the last C.
struct Cleared {
  uint32_t attributes = 0;
  int64_t count = 0;
};

struct MovedAside {
  std::string aside;
  int64_t count = 0;
};

// What a journal's text records and did not see through: files cleared and
// not put back, files moved aside and not back in place.
struct Outstanding {
  std::map<std::string, Cleared> cleared;
  std::map<std::string, MovedAside> movedAside;
};

// Reads a length, then a path of that length and the byte end after it;
// false when they are not there.
bool pathThen(std::string_view& text, char end, std::string* out) {
  uint64_t length = 0;
  if (!number(text, 10, &length) || text.size() < length + 1 || text[length] != end) return false;
  *out = std::string(text.substr(0, length));
  text.remove_prefix(length + 1);
  return true;
}

// A record cut short by a death ends the text.
Outstanding outstanding(std::string_view text) {
  Outstanding files;
  static constexpr std::string_view kKinds = "ACPR";
  while (text.size() > 2 && text[1] == ' ' && kKinds.find(text[0]) != std::string_view::npos) {
    const char kind = text[0];
    text.remove_prefix(2);
    uint64_t attributes = 0;
    std::string path, aside;
    if (kind == 'C' && !number(text, 16, &attributes)) break;
    if (!pathThen(text, kind == 'A' ? ' ' : '\n', &path)) break;
    if (kind == 'A' && !pathThen(text, '\n', &aside)) break;
    if (kind == 'C' || kind == 'R') {
      Cleared& file = files.cleared[path];
      if (kind == 'C') file.attributes = static_cast<uint32_t>(attributes);
      file.count += kind == 'C' ? 1 : -1;
    } else {
      MovedAside& file = files.movedAside[path];
      if (kind == 'A') file.aside = aside;
      file.count += kind == 'A' ? 1 : -1;
    }
  }
  std::erase_if(files.cleared, [](const auto& file) { return file.second.count <= 0; });
  std::erase_if(files.movedAside, [](const auto& file) { return file.second.count <= 0; });
  return files;
}

bool readAll(pf::File& file, std::string* out) {
  char buf[4096];
  for (;;) {
    size_t got = 0;
    if (file.read(buf, sizeof buf, &got) != 0) return false;
    if (got == 0) return true;
    out->append(buf, got);
  }
}

}  // namespace

AttributeJournal::AttributeJournal(std::string folder, const std::string& run)
    : path_(std::move(folder) + "quorvin1." + run + ".att") {}

AttributeJournal::~AttributeJournal() {
  std::lock_guard lock(mutex_);
  if (!file_) return;
  // Closed before the removal, as Windows refuses to delete a file held open without delete
  // sharing.
  file_->close();
  file_.reset();
  if (outstanding_ <= 0) pf::fs().remove(path_);
}

void AttributeJournal::write(const std::string& line, bool begins, int change) {
  std::lock_guard lock(mutex_);
  if (!file_) {
    if (!begins) return;
    std::unique_ptr<pf::File> file;
    if (int rc =
            pf::fs().open(path_, pf::kWrite, pf::kShareRead, pf::Disposition::kCreateNew, &file))
      throw IoError(rc, path_);
    file_ = std::move(file);
  }
  // Written straight through, so that it is the system's before what it records is done.
  if (int rc = file_->write(line.data(), line.size())) throw IoError(rc, path_);
  outstanding_ += change;
}

void AttributeJournal::recordCleared(const std::string& path, uint32_t attributes) {
  write(record('C', path, hex8(attributes)), true, 1);
}

void AttributeJournal::recordRestored(const std::string& path) {
  write(record('R', path, {}), false, -1);
}

void AttributeJournal::recordMovedAside(const std::string& path, const std::string& aside) {
  write(record('A', path, {}, aside), true, 1);
}

void AttributeJournal::recordInPlace(const std::string& path) {
  write(record('P', path, {}), false, -1);
}

void AttributeJournal::recover(const std::string& folder, const std::string& run) {
  pf::FileSystem& files = pf::fs();
  std::vector<pf::FolderEntry> journals;
  if (files.listFolder(folder + kJournalMask, 0, &journals) != 0) return;
  const std::string own = "quorvin1." + run + ".att";
  for (const pf::FolderEntry& entry : journals) {
    if (pf::fileNameKey(entry.name) == pf::fileNameKey(own)) continue;
    const std::string path = folder + entry.name;
    std::unique_ptr<pf::File> file;
    if (files.open(path, pf::kRead | pf::kWrite, pf::kShareNone, pf::Disposition::kOpenExisting,
                   &file) != 0)
      continue;  // held by its run, which is alive
    std::string text;
    const bool read = readAll(*file, &text);
    file->close();
    if (!read) continue;
    const Outstanding left = outstanding(text);
    // Never over a file: a name that is taken keeps what took it.
    for (const auto& [moved, what] : left.movedAside) files.rename(what.aside, moved);
    for (const auto& [cleared, what] : left.cleared) {
      uint32_t now = 0;
      if (files.getAttributes(cleared, &now) == 0 && !(now & kProtecting))
        files.setAttributes(cleared, what.attributes);
    }
    files.remove(path);
  }
}

AttributeJournal& processJournal() {
  // Built at the first call and destroyed at normal exit, where the destructor can delete the
  // file; a process that is killed skips that and leaves its journal behind.
  static AttributeJournal journal(pf::withTrailingSeparator(pf::windowsFolder()));
  return journal;
}

void recoverClearedAttributes() {
  if (!pf::kReplaceNeedsWritable) return;
  static std::once_flag once;
  std::call_once(once, recoverDeadRuns);
}

void recoverDeadRuns() {
  if (!pf::kReplaceNeedsWritable) return;
  try {
    AttributeJournal::recover(pf::withTrailingSeparator(pf::windowsFolder()));
  } catch (...) {
    // What cannot be put back now is left for a later run.
  }
}

void AttributeRestore::clear(uint32_t saved) {
  processJournal().recordCleared(path_, saved);
  saved_ = saved;
  folder_.setAttributes(name_, 0);
}

void AttributeRestore::clearedWith(uint32_t saved) {
  processJournal().recordCleared(path_, saved);
  saved_ = saved;
}

void AttributeRestore::restore() {
  if (saved_ == 0) return;
  folder_.setAttributes(name_, saved_);
  saved_ = 0;
  try {
    processJournal().recordRestored(path_);
  } catch (const IoError&) {
    // The attributes are back; the entry then puts back what is there already.
  }
}

}  // namespace quorvin
