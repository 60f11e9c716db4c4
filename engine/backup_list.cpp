#include "engine/backup_list.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "engine/attribute_journal.h"
#include "engine/backup_check.h"
#include "engine/io_error.h"
#include "engine/restore.h"
#include "platform/paths.h"
#include "platform/places.h"

namespace quorvin {
namespace {

namespace pf = platform;

// Beside the list, in the same folder.
constexpr const char* kLockName = "quorvin1.lock";
constexpr const char* kRewriteName = "quorvin1.new.tmp";
constexpr std::string_view kMarkStem = "quorvin1.";
constexpr std::string_view kMarkEnd = ".run";

constexpr unsigned kShareAll = pf::kShareRead | pf::kShareWrite | pf::kShareDelete;

std::string markPath(const std::string& folder, const std::string& run) {
  return folder + std::string(kMarkStem) + run + std::string(kMarkEnd);
}

// Sixteen hex digits that no other run of any process is likely to pick;
// the mark, made exclusively, settles the rest.
std::string newRunId() {
  static std::atomic<uint64_t> counter{0};
  std::random_device device;
  uint64_t value = (uint64_t{device()} << 32) ^ device();
  value ^= static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) *
           0x9E3779B97F4A7C15ull;
  value ^= std::hash<std::thread::id>{}(std::this_thread::get_id()) + (++counter << 48);
  std::string run(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) run[i] = "0123456789abcdef"[value & 15];
  return run;
}

// The list's lock, for the life of the object.
class ListLock {
 public:
  explicit ListLock(const std::string& folder) {
    const std::string path = folder + kLockName;
    if (int rc = pf::lockFile(path, &held_))
      throw rc == pf::err::kSharingViolation ? IoError(rc, path, kAnotherRunGoing)
                                             : IoError(rc, path);
  }

 private:
  std::unique_ptr<pf::HeldLock> held_;
};

void check(int rc, const std::string& path) {
  if (rc != 0) throw IoError(rc, path);
}

// The list's folder as one it can be kept in; else an error that names the
// folder, not the lock or the list that could not be made in it.
void checkListFolder(const std::string& folder) {
  if (folder.empty()) return;
  std::string path = folder;
  if (path.size() > 1 && path.back() == pf::kSeparator) path.pop_back();
  if (int rc = pf::windowsFolderProblem(path)) throw IoError(rc, path, kListFolderUnwritable);
}

// The same for an open of the list: a list held with no sharing is held by
// another run, of this program or of one before it that kept the list open.
void checkOpen(int rc, const std::string& path) {
  if (rc == pf::err::kSharingViolation) throw IoError(rc, path, kAnotherRunGoing);
  check(rc, path);
}

// Reads what is left of file into out.
void readRest(pf::File& file, const std::string& path, std::string* out) {
  char buffer[65536];
  for (;;) {
    size_t got = 0;
    check(file.read(buffer, sizeof buffer, &got), path);
    if (got == 0) return;
    out->append(buffer, got);
  }
}

// The list's bytes; false when there is no list. Opened for writing when the
// caller is about to change it, so that it fails as writing it would.
bool readListBytes(const std::string& path, bool forChange, std::string* out) {
  std::unique_ptr<pf::File> file;
  const unsigned access = forChange ? pf::kRead | pf::kWrite : pf::kRead;
  const int rc = pf::fs().open(path, access, kShareAll, pf::Disposition::kOpenExisting, &file);
  if (isGone(rc)) return false;
  checkOpen(rc, path);
  out->clear();
  readRest(*file, path, out);
  check(file->close(), path);
  return true;
}

// Writes bytes to file, forces them to disk and closes it; throws, naming
// path, at the first failure (the file is released all the same).
void writeThrough(std::unique_ptr<pf::File> file, std::string_view bytes, const std::string& path) {
  int rc = file->write(bytes.data(), bytes.size());
  if (rc == 0) rc = file->sync();
  const int closed = file->close();
  check(rc != 0 ? rc : closed, path);
}

// Puts text in the list's place: written whole beside it and forced to disk
// first, so that the list is the old one or the new one whenever the
// process dies. Returns the error number of the replace, which leaves the
// list as it was; throws when the new text cannot be written.
int replaceList(const std::string& folder, const std::string& text) {
  pf::FileSystem& fs = pf::fs();
  const std::string list = folder + BackupList::kFileName;
  const std::string scratch = folder + kRewriteName;
  fs.remove(scratch);  // what a process that died while it rewrote the list left
  std::unique_ptr<pf::File> file;
  check(fs.open(scratch, pf::kWrite, pf::kShareRead, pf::Disposition::kCreateNew, &file), list);
  try {
    writeThrough(std::move(file), text, list);
  } catch (const IoError&) {
    fs.remove(scratch);
    throw;
  }
  if (int rc = fs.replace(scratch, list)) {
    fs.remove(scratch);
    return rc;
  }
  // The new name reaches the disk too; where it cannot be forced, the
  // system's own order of writes still keeps it before the backups.
  fs.syncFolder(folder.empty() ? std::string(".") : folder);
  return 0;
}

// Adds line at the end of the list and returns the list still open, for the
// caller to force to disk. Nothing is written, and nullptr returned, when
// there is no list or it is not one a record can join: one without the
// version line, of an earlier version. A last line cut short is ended
// first, so that it cannot swallow the record.
std::unique_ptr<pf::File> appendTo(const std::string& path, const std::string& line,
                                   int64_t* added) {
  std::unique_ptr<pf::File> file;
  const int rc =
      pf::fs().open(path, pf::kRead | pf::kWrite, kShareAll, pf::Disposition::kOpenExisting, &file);
  if (isGone(rc)) return nullptr;
  checkOpen(rc, path);
  int64_t size = 0;
  check(file->size(&size), path);
  auto readAt = [&](int64_t offset, size_t n) {
    std::string bytes(n, '\0');
    check(file->seek(offset), path);
    size_t have = 0;
    while (have < n) {
      size_t got = 0;
      check(file->read(bytes.data() + have, n - have, &got), path);
      if (got == 0) break;
      have += got;
    }
    bytes.resize(have);
    return bytes;
  };
  if (size < static_cast<int64_t>(kListVersionLine.size()) ||
      readAt(0, kListVersionLine.size()) != kListVersionLine)
    return nullptr;
  std::string bytes;
  if (readAt(size - 1, 1) != "\n") bytes = listLineEnd(true);
  bytes += line;
  bytes += listLineEnd(true);
  check(file->seek(size), path);
  check(file->write(bytes.data(), bytes.size()), path);
  *added = static_cast<int64_t>(bytes.size());
  return file;
}

// Removes the marks of runs that are over: processes that died leave them.
void sweepDeadMarks(const std::string& folder, const std::string& ownRun) {
  std::vector<pf::FolderEntry> entries;
  if (pf::fs().listFolder(folder + std::string(kMarkStem) + "*" + std::string(kMarkEnd), 0,
                          &entries) != 0)
    return;
  for (const pf::FolderEntry& entry : entries) {
    const std::string_view name = entry.name;
    if (!name.starts_with(kMarkStem) || !name.ends_with(kMarkEnd)) continue;
    const std::string_view run =
        name.substr(kMarkStem.size(), name.size() - kMarkStem.size() - kMarkEnd.size());
    if (isRunId(run) && run != ownRun) pf::removeDeadMark(folder + entry.name);
  }
}

// A key of a backup's name (as names compare) and its stamp: what a record
// says of the file under the name, and what a look at the file tells.
uint64_t recordKey(std::string_view backupPath, const pf::FileStamp& stamp) {
  uint64_t hash = 0xCBF29CE484222325ull;
  auto mix = [&](std::string_view bytes) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001B3ull;
  };
  mix(pf::fileNameKey(pf::baseName(backupPath)));
  for (uint64_t n : {static_cast<uint64_t>(stamp.size), static_cast<uint64_t>(stamp.written),
                     stamp.volume, stamp.index})
    mix(std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
  return hash;
}

// A run's id as a number; 0 for a record that names no run.
uint64_t runNumber(std::string_view run) {
  return isRunId(run) ? std::stoull(std::string(run), nullptr, 16) : 0;
}

// Which runs recorded which backups, 16 bytes a record: the key of the
// record, and its run. Records come in any order and are looked up by key.
class RecordIndex {
 public:
  void add(uint64_t key, uint64_t run) {
    tail_.emplace_back(key, run);
    if (tail_.size() >= kTail) merge();
  }
  void removeOne(uint64_t key, uint64_t run) {
    const Entry entry{key, run};
    if (auto it = std::find(tail_.begin(), tail_.end(), entry); it != tail_.end()) {
      tail_.erase(it);
      return;
    }
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), entry);
    if (it != sorted_.end() && *it == entry) sorted_.erase(it);
  }
  std::vector<uint64_t> runsOf(uint64_t key) const {
    std::vector<uint64_t> runs;
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), Entry{key, 0});
    for (; it != sorted_.end() && it->first == key; ++it) runs.push_back(it->second);
    for (const Entry& entry : tail_)
      if (entry.first == key) runs.push_back(entry.second);
    return runs;
  }

 private:
  using Entry = std::pair<uint64_t, uint64_t>;
  static constexpr size_t kTail = 256;
  void merge() {
    std::sort(tail_.begin(), tail_.end());
    const size_t middle = sorted_.size();
    sorted_.insert(sorted_.end(), tail_.begin(), tail_.end());
    std::inplace_merge(sorted_.begin(), sorted_.begin() + static_cast<ptrdiff_t>(middle),
                       sorted_.end());
    sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
    tail_.clear();
  }
  std::vector<Entry> sorted_;
  std::vector<Entry> tail_;
};

// Whether each run that made a record is going on, asked once per run.
class RunsGoing {
 public:
  explicit RunsGoing(std::string folder) : folder_(std::move(folder)) {}
  bool operator()(const std::string& run) {
    const auto [it, added] = going_.emplace(run, false);
    if (added) it->second = runGoing(folder_, run);
    return it->second;
  }

 private:
  std::string folder_;
  std::map<std::string, bool> going_;
};

// Why a backup must stay though a run made it, or "": a backup whose file
// has several names may be the only copy of the file's text, as a rewrite
// in place (a run's, or a restore's) that was cut short leaves the file
// between the two, and only a restore makes it whole.
std::string whyKept(ListedPlace& place) {
  pf::FileInfo file, backup;
  if (place.folder->stat(place.file, &file) != 0 || !file.regular || file.links < 2) return {};
  if (place.folder->stat(place.backup, &backup) != 0 || backup.stamp.sameFileAs(file.stamp))
    return {};
  try {
    if (relationToBackup(*place.folder, place.file, place.backup) == BackupRelation::kBetween)
      return kOnlyWholeCopy;
  } catch (const IoError& error) {
    return std::string("could not be compared with its file: ") + error.what();
  }
  return {};
}

RemovalCounts removeFrom(const std::string& windowsFolder, ListText list,
                         const std::function<void(const RemovalReport&)>& report,
                         const std::set<std::string>* runs) {
  recoverClearedAttributes();
  if (runs) {
    std::erase_if(list.lines, [&](const ListLine& line) {
      return line.kind != ListLine::Kind::kRecord || !runs->count(line.record.run);
    });
  }
  RunsGoing going(windowsFolder);
  RemovalCounts counts;
  std::set<std::string> drop;
  auto dropAll = [&](const ListedBackup& listed) {
    for (const ListLine* line : listed.lines) drop.insert(line->text);
  };
  auto leftAlone = [&](const ListedBackup& listed, std::string reason) {
    ++counts.leftAlone;
    if (report) report({listed.backup, RemovalReport::Outcome::kLeftAlone, std::move(reason)});
  };
  for (const ListedBackup& listed : gatherListed(list)) {
    bool inUse = false;
    for (const ListLine* line : listed.lines)
      if (line->kind == ListLine::Kind::kRecord && going(line->record.run)) inUse = true;
    if (inUse) {
      leftAlone(listed, kRunStillGoing);
      continue;
    }
    if (listed.file.empty()) {
      leftAlone(listed, kNotMadeByARun);
      continue;
    }
    ListedPlace place;
    if (const int rc = openListedPlace(listed.file, &place)) {
      if (isGone(rc))
        dropAll(listed);
      else
        leftAlone(listed, "could not open its folder: " + IoError::messageFor(rc));
      continue;
    }
    int error = 0;
    const BackupCheck found = checkListedBackup(listed, place, &error);
    if (found == BackupCheck::kMissing) {
      dropAll(listed);
    } else if (found == BackupCheck::kNotMade) {
      leftAlone(listed, kNotMadeByARun);
    } else if (found == BackupCheck::kUnreachable) {
      leftAlone(listed, "could not be looked at: " + IoError::messageFor(error));
    } else if (std::string kept = whyKept(place); !kept.empty()) {
      leftAlone(listed, std::move(kept));
    } else if (const int rc = place.folder->removeOwn(place.backup)) {
      leftAlone(listed, "could not be deleted: " + IoError::messageFor(rc));
    } else {
      dropAll(listed);
      ++counts.removed;
      if (report) report({listed.backup, RemovalReport::Outcome::kRemoved, {}});
    }
  }
  dropListed(windowsFolder, drop);
  return counts;
}

}  // namespace

// What makerOf knows: the records read from the list and those this run
// made, the runs that were over when this run first read the list (the
// only ones whose backups it may replace or clean: any other run overlapped
// this one), and the list as it was when it was last read.
struct BackupList::Known {
  RecordIndex records;
  std::vector<ListLine> pathOnly;  // earlier versions' entries
  std::set<uint64_t> earlier;
  bool read = false;     // since the run began
  pf::FileStamp seen;    // the list then
  int64_t appended = 0;  // bytes this run added to it since
};

BackupList::BackupList(AppState& state) : state_(state), known_(std::make_unique<Known>()) {}

BackupList::~BackupList() {
  CloseBackupList();
}

void BackupList::learn(const ListText& list) {
  Known& known = *known_;
  const bool first = !known.read;
  RunsGoing going(folder());
  for (const ListLine& line : list.lines) {
    if (line.kind == ListLine::Kind::kRecord) {
      const uint64_t run = runNumber(line.record.run);
      known.records.add(recordKey(line.record.backup, line.record.content), run);
      if (first && line.record.run != run_ && !going(line.record.run)) known.earlier.insert(run);
    } else if (line.kind == ListLine::Kind::kPathOnly &&
               std::none_of(known.pathOnly.begin(), known.pathOnly.end(),
                            [&](const ListLine& seen) { return seen.text == line.text; })) {
      known.pathOnly.push_back(line);
    }
  }
  known.read = true;
}

// Reads the list into what makerOf knows, unless nobody but this run changed
// it since it was last read. Runs with mutex_ and the list's lock held.
bool BackupList::readKnown() {
  const std::string list = path();
  Known& known = *known_;
  pf::FileStamp stamp;
  if (pf::fs().fileStamp(list, &stamp) != 0) return false;
  if (known.read && stamp.sameFileAs(known.seen) && stamp.size == known.seen.size + known.appended)
    return false;
  std::string bytes;
  if (!readListBytes(list, false, &bytes)) return false;
  learn(parseListText(bytes));
  known.seen = stamp;
  known.appended = 0;
  return true;
}

// What the records known so far tell; nullopt when none names the file.
// Runs with mutex_ held.
std::optional<BackupMaker> BackupList::knownMaker(const std::string& backupPath,
                                                  const pf::FileStamp& now) {
  Known& known = *known_;
  const uint64_t own = state_.BackupListOpen ? runNumber(run_) : 0;
  bool over = false;
  for (uint64_t run : known.records.runsOf(recordKey(backupPath, now))) {
    if (own != 0 && run == own) return BackupMaker::kThisRun;
    if (!known.earlier.count(run)) return BackupMaker::kRunGoing;
    over = true;
  }
  if (over) return BackupMaker::kRunOver;
  const std::string name = pf::fileNameKey(backupPath);
  for (const ListLine& line : known.pathOnly) {
    if (pf::fileNameKey(line.record.backup) == name &&
        checkListedBackup(line) == BackupCheck::kMade)
      return BackupMaker::kRunOver;
  }
  return std::nullopt;
}

BackupMaker BackupList::makerOf(const std::string& backupPath, const pf::FileStamp& now) {
  std::lock_guard lock(mutex_);
  if (std::optional<BackupMaker> maker = knownMaker(backupPath, now)) return *maker;
  bool readAgain = false;
  {
    ListLock listLock(folder());
    readAgain = readKnown();
  }
  if (readAgain) {
    if (std::optional<BackupMaker> maker = knownMaker(backupPath, now)) return *maker;
  }
  return BackupMaker::kNone;
}

std::string BackupList::path() const {
  return state_.WindowsFolder + kFileName;
}

void BackupList::startRun() {
  run_ = newRunId();
  ownRuns_.insert(run_);
  first_ = true;
  state_.BackupListOpen = true;
  *known_ = Known{};
}

void BackupList::endRun() {
  mark_.reset();
  run_.clear();
  first_ = false;
  state_.BackupListOpen = false;
}

void BackupList::OpenBackupList() {
  std::lock_guard lock(mutex_);
  if (state_.BackupListOpen) endRun();
  checkListFolder(folder());
  {
    ListLock listLock(folder());
    const std::string list = path();
    std::unique_ptr<pf::File> file;
    int rc = pf::fs().open(list, pf::kWrite, kShareAll, pf::Disposition::kOpenExisting, &file);
    if (isGone(rc)) {
      rc = pf::fs().open(list, pf::kWrite, kShareAll, pf::Disposition::kCreateNew, &file);
      checkOpen(rc, list);
      const std::string empty = listText(true, {}, {});
      check(file->write(empty.data(), empty.size()), list);
    }
    checkOpen(rc, list);
    check(file->close(), list);
    startRun();
    try {
      // Which runs were over before this one began.
      readKnown();
    } catch (...) {
      endRun();
      throw;
    }
  }
}

// The run's first record, which takes the place of the records of the runs
// that were over when this one began, in a list of this version's form:
// those of a run that went on meanwhile stay, also once it is over, so
// that one --restore undoes runs that overlapped. Runs with the list's lock
// held.
void BackupList::startAfresh(const std::string& line) {
  const std::string list = path();
  std::string bytes;
  const bool existed = readListBytes(list, true, &bytes);
  const ListText old = parseListText(bytes);
  // What the list held before: the records this drops still tell which
  // backups runs made.
  learn(old);
  RunsGoing going(folder());
  auto stays = [&](const std::string& run) {
    return run == run_ || going(run) || !known_->earlier.count(runNumber(run));
  };
  std::vector<std::string> kept;
  for (const ListLine& listed : old.lines) {
    // An earlier version's record, of a run that stays, in this form.
    if (listed.kind == ListLine::Kind::kRecord && stays(listed.record.run))
      kept.push_back(recordLine(listed.record));
  }
  kept.push_back(line);
  const std::string text = listText(true, kept, {});
  known_->seen = {};  // the list is read again at need, with what this wrote
  if (replaceList(folder(), text) != 0) {
    // A list that cannot be replaced takes the record as it is, or, when
    // no record can join it, is written over in its place.
    std::unique_ptr<pf::File> file;
    int64_t added = 0;
    if (existed) file = appendTo(list, line, &added);
    if (file) {
      writeThrough(std::move(file), {}, list);
    } else {
      checkOpen(pf::fs().open(list, pf::kWrite, kShareAll, pf::Disposition::kCreateAlways, &file),
                list);
      writeThrough(std::move(file), text, list);
    }
  }
  sweepDeadMarks(folder(), run_);
}

std::unique_ptr<pf::File> BackupList::appendRecord(const std::string& line) {
  if (first_) {
    startAfresh(line);
    first_ = false;
    return nullptr;
  }
  int64_t added = 0;
  std::unique_ptr<pf::File> file = appendTo(path(), line, &added);
  // The list went, or another took its place that no record can join.
  if (!file) startAfresh(line);
  known_->appended += added;
  return file;
}

BackupRecord BackupList::recordOf(const std::string& backupPath,
                                  const pf::FileStamp& content) const {
  BackupRecord record;
  record.backup = backupPath;
  record.content = content;
  if (!isAbsolutePath(backupPath)) {
    std::string current;
    check(pf::fs().currentFolder(&current), backupPath);
    record.backup = pf::joinPath(current, backupPath);
  }
  return record;
}

void BackupList::AppendBackup(const std::string& backupPath, const pf::FileStamp& content) {
  BackupRecord record = recordOf(backupPath, content);
  const std::string list = path();
  std::unique_ptr<pf::File> written;
  {
    std::lock_guard lock(mutex_);
    const bool started = !state_.BackupListOpen;
    if (started) startRun();
    try {
      if (started) checkListFolder(folder());
      ListLock listLock(folder());
      // The mark comes before the run's first record, under the list's lock,
      // so that nobody takes the run for one that is over.
      for (int tries = 0; !mark_; ++tries) {
        const int rc = pf::holdLiveMark(markPath(folder(), run_), &mark_);
        if (rc == pf::err::kAlreadyExists && tries < 8) {
          ownRuns_.erase(run_);
          run_ = newRunId();
          ownRuns_.insert(run_);
        } else {
          check(rc, markPath(folder(), run_));
        }
      }
      record.run = run_;
      written = appendRecord(recordLine(record));
      known_->records.add(recordKey(record.backup, record.content), runNumber(run_));
    } catch (...) {
      if (started) endRun();
      throw;
    }
  }
  // Forced to disk outside the locks, so that the records other jobs add
  // meanwhile reach the disk with this one.
  if (written) writeThrough(std::move(written), {}, list);
}

void BackupList::WithdrawBackup(const std::string& backupPath, const pf::FileStamp& content) {
  BackupRecord record = recordOf(backupPath, content);
  {
    std::lock_guard lock(mutex_);
    if (!state_.BackupListOpen) return;
    record.run = run_;
    known_->records.removeOne(recordKey(record.backup, record.content), runNumber(run_));
  }
  dropListed(folder(), {recordLine(record)});
}

void BackupList::CloseBackupList() {
  std::lock_guard lock(mutex_);
  if (state_.BackupListOpen) endRun();
}

void BackupList::RemoveListedBackups() {
  std::set<std::string> own;
  {
    std::lock_guard lock(mutex_);
    if (state_.BackupListOpen) endRun();
    own = ownRuns_;
  }
  removeFrom(folder(), readBackupList(folder()), {}, &own);
}

void BackupList::DiscardBackupList() {
  std::set<std::string> own;
  {
    std::lock_guard lock(mutex_);
    if (state_.BackupListOpen) endRun();
    own = ownRuns_;
  }
  try {
    ListLock listLock(folder());
    const std::string list = path();
    std::string bytes;
    if (!readListBytes(list, true, &bytes)) return;
    const ListText text = parseListText(bytes);
    std::vector<std::string> kept;
    bool anything = !text.rest.empty();
    for (const ListLine& line : text.lines) {
      if (line.kind == ListLine::Kind::kRecord && own.count(line.record.run)) continue;
      kept.push_back(line.text);
      anything = anything || !line.text.empty();
    }
    if (!anything) {
      pf::fs().remove(list);
    } else if (kept.size() != text.lines.size()) {
      replaceList(folder(), listText(text.versioned, kept, text.rest));
    }
  } catch (const IoError&) {
    // A list that cannot be cleared keeps the records; no run that is over
    // counts on them, and the next run's first backup drops them.
  }
}

RemovalCounts removeListedBackups(const std::string& windowsFolder,
                                  const std::function<void(const RemovalReport&)>& report,
                                  const std::set<std::string>* runs) {
  ListText list;
  if (!readBackupListIfAny(windowsFolder, &list)) return {};
  return removeFrom(windowsFolder, std::move(list), report, runs);
}

ListText readBackupList(const std::string& windowsFolder) {
  ListText list;
  if (!readBackupListIfAny(windowsFolder, &list))
    throw IoError(pf::err::kFileNotFound, windowsFolder + BackupList::kFileName);
  return list;
}

bool readBackupListIfAny(const std::string& windowsFolder, ListText* out) {
  ListLock listLock(windowsFolder);
  std::string bytes;
  if (!readListBytes(windowsFolder + BackupList::kFileName, false, &bytes)) return false;
  *out = parseListText(bytes);
  return true;
}

void dropListed(const std::string& windowsFolder, const std::set<std::string>& drop) {
  if (drop.empty()) return;
  ListLock listLock(windowsFolder);
  const std::string list = windowsFolder + BackupList::kFileName;
  std::string bytes;
  if (!readListBytes(list, true, &bytes)) return;
  const ListText text = parseListText(bytes);
  std::vector<std::string> kept;
  bool anything = !text.rest.empty();
  for (const ListLine& line : text.lines) {
    if (drop.count(line.text)) continue;
    kept.push_back(line.text);
    anything = anything || !line.text.empty();
  }
  if (kept.size() == text.lines.size()) return;
  // Under the lock: a run that appends meanwhile waits, then makes it anew.
  // A list that cannot go is emptied instead.
  if (!anything && pf::fs().remove(list) == 0) return;
  check(replaceList(windowsFolder, listText(text.versioned, kept, text.rest)), list);
}

bool runGoing(const std::string& windowsFolder, const std::string& run) {
  return isRunId(run) && pf::liveMarkHeld(markPath(windowsFolder, run));
}

}  // namespace quorvin
