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

// "C <attributes> <length> <path>\n" or "R <length> <path>\n": the length
// keeps any byte of a path from ending a record.
std::string record(char kind, const std::string& path, const std::string& attributes) {
  std::string line(1, kind);
  line += ' ';
  if (!attributes.empty()) line += attributes + ' ';
  line += std::to_string(path.size()) + ' ' + path + '\n';
  return line;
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

struct Cleared {
  uint32_t attributes = 0;
  int64_t count = 0;
};

// The files a journal's text records as cleared and not put back; a record
// cut short by a death ends the text.
std::map<std::string, Cleared> outstanding(std::string_view text) {
  std::map<std::string, Cleared> files;
  while (text.size() > 2 && text[1] == ' ' && (text[0] == 'C' || text[0] == 'R')) {
    const char kind = text[0];
    text.remove_prefix(2);
    uint64_t attributes = 0;
    uint64_t length = 0;
    if (kind == 'C' && !number(text, 16, &attributes)) break;
    if (!number(text, 10, &length) || text.size() < length + 1 || text[length] != '\n') break;
    Cleared& file = files[std::string(text.substr(0, length))];
    if (kind == 'C') {
      file.attributes = static_cast<uint32_t>(attributes);
      ++file.count;
    } else {
      --file.count;
    }
    text.remove_prefix(length + 1);
  }
  std::erase_if(files, [](const auto& file) { return file.second.count <= 0; });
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
  file_->close();
  file_.reset();
  if (outstanding_ <= 0) pf::fs().remove(path_);
}

void AttributeJournal::recordCleared(const std::string& path, uint32_t attributes) {
  std::lock_guard lock(mutex_);
  if (!file_) {
    std::unique_ptr<pf::File> file;
    if (int rc =
            pf::fs().open(path_, pf::kWrite, pf::kShareRead, pf::Disposition::kCreateNew, &file))
      throw IoError(rc, path_);
    file_ = std::move(file);
  }
  // Written straight through, so that it is the system's before the clear.
  const std::string line = record('C', path, hex8(attributes));
  if (int rc = file_->write(line.data(), line.size())) throw IoError(rc, path_);
  ++outstanding_;
}

void AttributeJournal::recordRestored(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!file_) return;
  const std::string line = record('R', path, {});
  if (int rc = file_->write(line.data(), line.size())) throw IoError(rc, path_);
  --outstanding_;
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
    for (const auto& [cleared, what] : outstanding(text)) {
      uint32_t now = 0;
      if (files.getAttributes(cleared, &now) == 0 && !(now & kProtecting))
        files.setAttributes(cleared, what.attributes);
    }
    files.remove(path);
  }
}

AttributeJournal& processJournal() {
  static AttributeJournal journal(pf::withTrailingSeparator(pf::windowsFolder()));
  return journal;
}

void recoverClearedAttributes() {
  if (!pf::kReplaceNeedsWritable) return;
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      AttributeJournal::recover(pf::withTrailingSeparator(pf::windowsFolder()));
    } catch (...) {
      // What cannot be put back now is left for a later run.
    }
  });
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
