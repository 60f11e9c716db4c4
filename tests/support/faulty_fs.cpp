#include "tests/support/faulty_fs.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {

namespace pf = platform;
using platform::File;

namespace {

std::string withSeparator(std::string folder) {
  if (folder.empty() || (folder.back() != '/' && folder.back() != pf::kSeparator))
    folder += pf::kSeparator;
  return folder;
}

// The folder a path names a file of, with its separator.
std::string folderOf(const std::string& path) {
  const std::string_view parent = pf::parentFolder(path);
  return withSeparator(parent.empty() ? std::string(".") : std::string(parent));
}

}  // namespace

struct FaultyFileSystem::State {
  explicit State(pf::FileSystem& wrapped) : inner(wrapped) {}

  struct Call {
    FsOp op;
    std::string path;
    std::string path2;
  };
  struct ArmedFault {
    Fault fault;
    // Matching calls since the fault was armed, kept per fault, so two faults on the same op with
    // different path parts advance separately.
    int seen = 0;
  };
  // A change of names that has not reached the disk until its folder is synced.
  struct NameChange {
    enum class Kind { kMade, kLinked, kRenamed, kReplaced, kExchanged, kMovedAside, kRemoved };
    Kind kind;
    std::string folder;
    std::string a;
    std::string b;
    std::string kept;  // a name that keeps the file a replace or remove took away
  };
  // A file written since the power was cut: a name that keeps it, and what
  // reached the disk of it.
  struct Written {
    std::string keep;
    std::string durable;
  };
  using FileId = std::pair<uint64_t, uint64_t>;

  pf::FileSystem& inner;
  mutable std::mutex mutex;
  FaultyFileSystem::Observer observer;
  std::vector<Call> calls;
  std::vector<ArmedFault> faults;
  int injected = 0;
  int openFiles = 0;
  int cutAt = 0;  // 0: the power stays on

  bool tracking = false;
  std::unique_ptr<TempDir> keepFolder;
  int keeps = 0;
  std::map<FileId, Written> written;
  std::vector<NameChange> changes;

  // Plain substring search, case-sensitive and without wildcards; an empty part accepts every
  // call. Both the fault decision and calls() use it, so a path part selects the same calls in
  // each.
  static bool matches(const std::string& part, const std::string& a, const std::string& b) {
    return part.empty() || a.find(part) != std::string::npos ||
           (!b.empty() && b.find(part) != std::string::npos);
  }

  // Records a call; returns the error number to fail it with, or 0.
  int enter(FsOp op, const std::string& path, const std::string& path2 = {}) {
    FaultyFileSystem::Observer watch;
    {
      std::lock_guard lock(mutex);
      watch = observer;
    }
    if (watch) watch(op, path, path2);
    std::lock_guard lock(mutex);
    calls.push_back(Call{op, path, path2});
    if (cutAt != 0 && static_cast<int>(calls.size()) >= cutAt) {
      ++injected;
      return kPowerCut;
    }
    int code = 0;
    for (ArmedFault& a : faults) {
      if (a.fault.op != op || !matches(a.fault.pathPart, path, path2)) continue;
      ++a.seen;
      if (code == 0 && (a.seen == a.fault.nth || (a.fault.sticky && a.seen > a.fault.nth))) {
        code = a.fault.code;
      }
    }
    if (code != 0) ++injected;
    return code;
  }

  // Undoes the increment in wrapFile. It must run once for each wrapped File, which FaultyFile
  // ensures by calling it only while it still holds the inner File.
  void fileGone() {
    std::lock_guard lock(mutex);
    --openFiles;
  }

  bool isTracking() const {
    std::lock_guard lock(mutex);
    return tracking;
  }

  // What the file at path holds now, "" when it cannot be read.
  std::string contentOf(const std::string& path) {
    std::unique_ptr<File> file;
    if (inner.open(path, pf::kRead, pf::kShareRead | pf::kShareWrite | pf::kShareDelete,
                   pf::Disposition::kOpenExisting, &file) != 0)
      return {};
    std::string content;
    char buffer[65536];
    for (;;) {
      size_t got = 0;
      if (file->read(buffer, sizeof buffer, &got) != 0 || got == 0) break;
      content.append(buffer, got);
    }
    return content;
  }

  // A name in the keep folder for the file at path; "" when none can be made.
  std::string keep(const std::string& path) {
    const std::string name = *keepFolder / std::to_string(++keeps);
    return inner.hardLink(path, name) == 0 ? name : std::string();
  }

  // An open for writing of path (the file info tells of), made when made;
  // before is what the file held before the open.
  void opened(const pf::FileInfo& info, const std::string& path, bool made, std::string before) {
    std::lock_guard lock(mutex);
    if (!tracking) return;
    const FileId id{info.stamp.volume, info.stamp.index};
    if (!written.count(id)) written[id] = Written{keep(path), made ? std::string() : before};
    if (made) changes.push_back({NameChange::Kind::kMade, folderOf(path), path, {}, {}});
  }

  void synced(const pf::FileInfo& info) {
    std::lock_guard lock(mutex);
    if (!tracking) return;
    const auto found = written.find({info.stamp.volume, info.stamp.index});
    if (found != written.end() && !found->second.keep.empty())
      found->second.durable = contentOf(found->second.keep);
  }

  // Before a change that takes a file away from path: a name that keeps it.
  std::string keepBefore(const std::string& path) {
    std::lock_guard lock(mutex);
    if (!tracking || !inner.fileExists(path)) return {};
    return keep(path);
  }

  void named(NameChange::Kind kind, const std::string& a, const std::string& b = {},
             const std::string& kept = {}) {
    std::lock_guard lock(mutex);
    if (!tracking) return;
    changes.push_back({kind, folderOf(b.empty() ? a : b), a, b, kept});
  }

  void folderSynced(const std::string& folder) {
    std::lock_guard lock(mutex);
    if (!tracking) return;
    const std::string key = withSeparator(folder);
    std::erase_if(changes, [&](const NameChange& c) { return c.folder == key; });
  }

  // Takes the name path away from its file, whatever the file's attributes.
  void unname(const std::string& path) {
    std::unique_ptr<pf::Folder> folder;
    if (inner.openFolder(folderOf(path), &folder) == 0)
      folder->removeOwn(std::string(pf::baseName(path)));
  }

  void undo(const NameChange& c) {
    using Kind = NameChange::Kind;
    switch (c.kind) {
      case Kind::kMade:
        unname(c.a);
        break;
      case Kind::kLinked:
        unname(c.b);
        break;
      case Kind::kRenamed:
      case Kind::kMovedAside:
        inner.rename(c.b, c.a);
        break;
      case Kind::kReplaced:
        inner.rename(c.b, c.a);
        if (!c.kept.empty()) inner.hardLink(c.kept, c.b);
        break;
      case Kind::kExchanged:
        inner.exchange(c.a, c.b);
        break;
      case Kind::kRemoved:
        if (!c.kept.empty()) inner.hardLink(c.kept, c.a);
        break;
    }
  }

  // Writes the durable bytes back into the file that keep names, unless it
  // holds them: a write changes the file's stamp.
  void putBack(const Written& w) {
    if (w.keep.empty() || contentOf(w.keep) == w.durable) return;
    uint32_t attributes = 0;
    const bool readOnly =
        inner.getAttributes(w.keep, &attributes) == 0 && (attributes & pf::attr::kReadOnly);
    if (readOnly) inner.setAttributes(w.keep, 0);
    std::unique_ptr<File> file;
    if (inner.open(w.keep, pf::kWrite, pf::kShareRead | pf::kShareWrite | pf::kShareDelete,
                   pf::Disposition::kCreateAlways, &file) == 0) {
      file->write(w.durable.data(), w.durable.size());
      file->close();
    }
    if (readOnly) inner.setAttributes(w.keep, pf::attr::kReadOnly);
  }

  void restart(bool namesLost) {
    std::lock_guard lock(mutex);
    if (namesLost) {
      for (auto c = changes.rbegin(); c != changes.rend(); ++c) undo(*c);
    }
    for (const auto& [id, w] : written) putBack(w);
    changes.clear();
    written.clear();
    tracking = false;
    cutAt = 0;
    keepFolder.reset();
  }
};

const char* fsOpName(FsOp op) {
  static const char* const names[kFsOpCount] = {
      "open",          "read",
      "write",         "size",
      "close",         "getAttributes",
      "setAttributes", "remove",
      "rename",        "replace",
      "hardLink",      "copyPermissions",
      "listFolder",    "setCurrentFolder",
      "sync",          "openFolder",
      "setOwner",      "claim",
      "setSize",       "extendedAttributes",
      "stat",          "info",
      "seek",          "exchange",
      "moveAside",     "syncFolder",
  };
  return names[static_cast<int>(op)];
}

namespace {

using Kind = FaultyFileSystem::State::NameChange::Kind;

class FaultyFile : public pf::FileWrapper {
 public:
  FaultyFile(std::unique_ptr<File> inner, std::string path,
             std::shared_ptr<FaultyFileSystem::State> state)
      : FileWrapper(std::move(inner)), path_(std::move(path)), state_(std::move(state)) {}
  ~FaultyFile() override {
    if (open_) state_->fileGone();
  }

  int read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (int code = state_->enter(FsOp::kRead, path_)) return code;
    return FileWrapper::read(buf, n, got);
  }
  int write(const char* buf, size_t n) override {
    if (int code = state_->enter(FsOp::kWrite, path_)) return code;
    return FileWrapper::write(buf, n);
  }
  int size(int64_t* out) override {
    if (int code = state_->enter(FsOp::kSize, path_)) return code;
    return FileWrapper::size(out);
  }
  int sync() override {
    if (int code = state_->enter(FsOp::kSync, path_)) return code;
    const int rc = FileWrapper::sync();
    pf::FileInfo info;
    if (rc == 0 && FileWrapper::info(&info) == 0) state_->synced(info);
    return rc;
  }
  // Counts as a sync; what it writes has not reached the disk when it returns.
  int startSync() override {
    if (int code = state_->enter(FsOp::kSync, path_)) return code;
    return FileWrapper::startSync();
  }
  int position(int64_t* out) override {
    if (int code = state_->enter(FsOp::kSeek, path_)) return code;
    return FileWrapper::position(out);
  }
  int seek(int64_t offset) override {
    if (int code = state_->enter(FsOp::kSeek, path_)) return code;
    return FileWrapper::seek(offset);
  }
  // A failed close still releases the file, as the real one does.
  int close() override {
    const int code = state_->enter(FsOp::kClose, path_);
    const int rc = FileWrapper::close();
    if (open_) state_->fileGone();
    open_ = false;
    return code ? code : rc;
  }
  int info(pf::FileInfo* out) override {
    if (int code = state_->enter(FsOp::kInfo, path_)) return code;
    return FileWrapper::info(out);
  }
  int setOwner(const pf::FileInfo& like) override {
    if (int code = state_->enter(FsOp::kSetOwner, path_)) return code;
    return FileWrapper::setOwner(like);
  }
  int setPermissions(const pf::FileInfo& like) override {
    if (int code = state_->enter(FsOp::kCopyPermissions, path_)) return code;
    return FileWrapper::setPermissions(like);
  }
  int claim(std::unique_ptr<pf::FileClaim>* out) override {
    out->reset();
    if (int code = state_->enter(FsOp::kClaim, path_)) return code;
    return FileWrapper::claim(out);
  }
  int setSize(int64_t size) override {
    if (int code = state_->enter(FsOp::kSetSize, path_)) return code;
    return FileWrapper::setSize(size);
  }
  int extendedAttributes(std::vector<pf::ExtendedAttribute>* out) override {
    out->clear();
    if (int code = state_->enter(FsOp::kExtendedAttributes, path_)) return code;
    return FileWrapper::extendedAttributes(out);
  }
  int setExtendedAttributes(const std::vector<pf::ExtendedAttribute>& attributes) override {
    if (int code = state_->enter(FsOp::kExtendedAttributes, path_)) return code;
    return FileWrapper::setExtendedAttributes(attributes);
  }

 private:
  std::string path_;
  std::shared_ptr<FaultyFileSystem::State> state_;
  bool open_ = true;
};

// Opens path through open (the inner file system's or folder's), wrapped
// and counted among the open files, and keeps track of what it writes
// while the power is watched.
template <typename Open>
int openFaulty(const std::shared_ptr<FaultyFileSystem::State>& state, const std::string& path,
               unsigned access, pf::Disposition disposition, std::unique_ptr<File>* out,
               const Open& open) {
  out->reset();
  const bool watched = (access & pf::kWrite) && state->isTracking();
  const bool existed = watched && state->inner.fileExists(path);
  const std::string before = existed ? state->contentOf(path) : std::string();
  std::unique_ptr<File> file;
  const int rc = open(&file);
  if (rc != 0) return rc;
  pf::FileInfo info;
  if (watched && file->info(&info) == 0) {
    const bool made = disposition == pf::Disposition::kCreateNew ||
                      (disposition == pf::Disposition::kCreateAlways && !existed);
    state->opened(info, path, made, before);
  }
  {
    std::lock_guard lock(state->mutex);
    ++state->openFiles;
  }
  *out = std::make_unique<FaultyFile>(std::move(file), path, state);
  return rc;
}

class FaultyFolder : public pf::FolderWrapper {
 public:
  FaultyFolder(std::unique_ptr<pf::Folder> inner, std::shared_ptr<FaultyFileSystem::State> state)
      : FolderWrapper(std::move(inner)), state_(std::move(state)) {}

  int info(pf::FileInfo* out) override {
    if (int code = state_->enter(FsOp::kInfo, path())) return code;
    return FolderWrapper::info(out);
  }
  int list(std::string_view mask, uint32_t attributeMask,
           std::vector<pf::FolderEntry>* out) override {
    if (int code = state_->enter(FsOp::kListFolder, path() + std::string(mask))) {
      out->clear();
      return code;
    }
    return FolderWrapper::list(mask, attributeMask, out);
  }
  int openFolder(const std::string& name, std::unique_ptr<pf::Folder>* out) override {
    out->reset();
    if (int code = state_->enter(FsOp::kOpenFolder, path() + name)) return code;
    return wrap(FolderWrapper::openFolder(name, out), out);
  }
  int openParent(const std::string& path, std::unique_ptr<pf::Folder>* out) override {
    out->reset();
    if (int code = state_->enter(FsOp::kOpenFolder, path)) return code;
    return wrap(FolderWrapper::openParent(path, out), out);
  }
  int open(const std::string& name, unsigned access, unsigned share, pf::Disposition disposition,
           std::unique_ptr<File>* out) override {
    out->reset();
    const std::string full = path() + name;
    if (int code = state_->enter(FsOp::kOpen, full)) return code;
    return openFaulty(state_, full, access, disposition, out, [&](std::unique_ptr<File>* file) {
      return FolderWrapper::open(name, access, share, disposition, file);
    });
  }
  int stat(const std::string& name, pf::FileInfo* out) override {
    if (int code = state_->enter(FsOp::kStat, path() + name)) return code;
    return FolderWrapper::stat(name, out);
  }
  int setAttributes(const std::string& name, uint32_t attributes) override {
    if (int code = state_->enter(FsOp::kSetAttributes, path() + name)) return code;
    return FolderWrapper::setAttributes(name, attributes);
  }
  int remove(const std::string& name) override {
    if (int code = state_->enter(FsOp::kRemove, path() + name)) return code;
    return removed(name, [&] { return FolderWrapper::remove(name); });
  }
  int removeOwn(const std::string& name) override {
    if (int code = state_->enter(FsOp::kRemove, path() + name)) return code;
    return removed(name, [&] { return FolderWrapper::removeOwn(name); });
  }
  int rename(const std::string& from, const std::string& to) override {
    if (int code = state_->enter(FsOp::kRename, path() + from, path() + to)) return code;
    const int rc = FolderWrapper::rename(from, to);
    if (rc == 0) state_->named(Kind::kRenamed, path() + from, path() + to);
    return rc;
  }
  int replace(const std::string& from, const std::string& to) override {
    if (int code = state_->enter(FsOp::kReplace, path() + from, path() + to)) return code;
    const std::string kept = state_->keepBefore(path() + to);
    const int rc = FolderWrapper::replace(from, to);
    if (rc == 0) state_->named(Kind::kReplaced, path() + from, path() + to, kept);
    return rc;
  }
  int exchange(const std::string& a, const std::string& b) override {
    if (int code = state_->enter(FsOp::kExchange, path() + a, path() + b)) return code;
    const int rc = FolderWrapper::exchange(a, b);
    if (rc == 0) state_->named(Kind::kExchanged, path() + a, path() + b);
    return rc;
  }
  int moveAside(const std::string& name, const std::string& aside,
                const pf::FileStamp& expected) override {
    if (int code = state_->enter(FsOp::kMoveAside, path() + name, path() + aside)) return code;
    const int rc = FolderWrapper::moveAside(name, aside, expected);
    if (rc == 0) state_->named(Kind::kMovedAside, path() + name, path() + aside);
    return rc;
  }
  int hardLink(const std::string& existing, const std::string& link) override {
    if (int code = state_->enter(FsOp::kHardLink, path() + existing, path() + link)) return code;
    const int rc = FolderWrapper::hardLink(existing, link);
    if (rc == 0) state_->named(Kind::kLinked, path() + existing, path() + link);
    return rc;
  }
  int sync() override {
    if (int code = state_->enter(FsOp::kSyncFolder, path())) return code;
    const int rc = FolderWrapper::sync();
    if (rc == 0) state_->folderSynced(path());
    return rc;
  }

 private:
  int wrap(int rc, std::unique_ptr<pf::Folder>* out) {
    if (rc == 0) *out = std::make_unique<FaultyFolder>(std::move(*out), state_);
    return rc;
  }
  template <typename Remove>
  int removed(const std::string& name, const Remove& remove) {
    const std::string kept = state_->keepBefore(path() + name);
    const int rc = remove();
    if (rc == 0) state_->named(Kind::kRemoved, path() + name, {}, kept);
    return rc;
  }

  std::shared_ptr<FaultyFileSystem::State> state_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem()
    : FileSystemWrapper(pf::fs()),
      previous_(&inner() == &pf::nativeFileSystem() ? nullptr : &inner()),
      state_(std::make_shared<State>(inner())) {
  pf::setFileSystem(this);
}

FaultyFileSystem::~FaultyFileSystem() {
  observe({});  // what it sees may end with this file system; the Files live on
  pf::setFileSystem(previous_);
}

void FaultyFileSystem::observe(Observer observer) {
  std::lock_guard lock(state_->mutex);
  state_->observer = std::move(observer);
}

void FaultyFileSystem::inject(const Fault& fault) {
  std::lock_guard lock(state_->mutex);
  // Starts at 0 seen, so earlier calls do not count towards nth. Faults add up; a new one does not
  // replace another on the same op.
  state_->faults.push_back(State::ArmedFault{fault, 0});
}

void FaultyFileSystem::failAt(FsOp op, int nth, int code, std::string pathPart) {
  inject(Fault{op, nth, code, std::move(pathPart), false});
}

void FaultyFileSystem::clearFaults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

void FaultyFileSystem::cutPowerAt(int nth) {
  std::lock_guard lock(state_->mutex);
  state_->cutAt = static_cast<int>(state_->calls.size()) + nth;
  state_->tracking = true;
  state_->keepFolder = std::make_unique<TempDir>();
}

void FaultyFileSystem::restartAfterPowerLoss(bool namesLost) {
  state_->restart(namesLost);
}

int FaultyFileSystem::calls(FsOp op) const {
  return calls(op, {});
}

int FaultyFileSystem::calls(FsOp op, const std::string& pathPart) const {
  std::lock_guard lock(state_->mutex);
  int n = 0;
  for (const State::Call& c : state_->calls) {
    // A call with two paths counts once, even if both contain the part.
    if (c.op == op && State::matches(pathPart, c.path, c.path2)) ++n;
  }
  return n;
}

int FaultyFileSystem::allCalls() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->calls.size());
}

int FaultyFileSystem::injected() const {
  std::lock_guard lock(state_->mutex);
  return state_->injected;
}

// Leaves armed faults and their progress alone: a fault with nth 3 that has seen two calls still
// fails the next match. The number of open Files is kept too, as those Files still exist.
void FaultyFileSystem::resetCounts() {
  std::lock_guard lock(state_->mutex);
  state_->calls.clear();
  state_->injected = 0;
}

int FaultyFileSystem::openFiles() const {
  std::lock_guard lock(state_->mutex);
  return state_->openFiles;
}

int FaultyFileSystem::open(const std::string& path, unsigned access, unsigned share,
                           pf::Disposition disposition, std::unique_ptr<File>* out) {
  out->reset();
  if (int code = state_->enter(FsOp::kOpen, path)) return code;
  return openFaulty(state_, path, access, disposition, out, [&](std::unique_ptr<File>* file) {
    return inner().open(path, access, share, disposition, file);
  });
}

int FaultyFileSystem::getAttributes(const std::string& path, uint32_t* out) {
  if (int code = state_->enter(FsOp::kGetAttributes, path)) {
    *out = pf::attr::kInvalid;
    return code;
  }
  return inner().getAttributes(path, out);
}

int FaultyFileSystem::setAttributes(const std::string& path, uint32_t attributes) {
  if (int code = state_->enter(FsOp::kSetAttributes, path)) return code;
  return inner().setAttributes(path, attributes);
}

int FaultyFileSystem::remove(const std::string& path) {
  if (int code = state_->enter(FsOp::kRemove, path)) return code;
  const std::string kept = state_->keepBefore(path);
  const int rc = inner().remove(path);
  if (rc == 0) state_->named(Kind::kRemoved, path, {}, kept);
  return rc;
}

int FaultyFileSystem::removeOwn(const std::string& path) {
  if (int code = state_->enter(FsOp::kRemove, path)) return code;
  const std::string kept = state_->keepBefore(path);
  const int rc = inner().removeOwn(path);
  if (rc == 0) state_->named(Kind::kRemoved, path, {}, kept);
  return rc;
}

int FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  if (int code = state_->enter(FsOp::kRename, from, to)) return code;
  const int rc = inner().rename(from, to);
  if (rc == 0) state_->named(Kind::kRenamed, from, to);
  return rc;
}

int FaultyFileSystem::replace(const std::string& from, const std::string& to) {
  if (int code = state_->enter(FsOp::kReplace, from, to)) return code;
  const std::string kept = state_->keepBefore(to);
  const int rc = inner().replace(from, to);
  if (rc == 0) state_->named(Kind::kReplaced, from, to, kept);
  return rc;
}

int FaultyFileSystem::exchange(const std::string& a, const std::string& b) {
  if (int code = state_->enter(FsOp::kExchange, a, b)) return code;
  const int rc = inner().exchange(a, b);
  if (rc == 0) state_->named(Kind::kExchanged, a, b);
  return rc;
}

int FaultyFileSystem::moveAside(const std::string& path, const std::string& aside,
                                const pf::FileStamp& expected) {
  if (int code = state_->enter(FsOp::kMoveAside, path, aside)) return code;
  const int rc = inner().moveAside(path, aside, expected);
  if (rc == 0) state_->named(Kind::kMovedAside, path, aside);
  return rc;
}

int FaultyFileSystem::hardLink(const std::string& existing, const std::string& link) {
  if (int code = state_->enter(FsOp::kHardLink, existing, link)) return code;
  const int rc = inner().hardLink(existing, link);
  if (rc == 0) state_->named(Kind::kLinked, existing, link);
  return rc;
}

int FaultyFileSystem::copyPermissions(const std::string& from, const std::string& to) {
  if (int code = state_->enter(FsOp::kCopyPermissions, from, to)) return code;
  return inner().copyPermissions(from, to);
}

int FaultyFileSystem::fileStamp(const std::string& path, pf::FileStamp* out) {
  if (int code = state_->enter(FsOp::kStat, path)) return code;
  return inner().fileStamp(path, out);
}

int FaultyFileSystem::listFolder(const std::string& pattern, uint32_t attributeMask,
                                 std::vector<pf::FolderEntry>* out) {
  if (int code = state_->enter(FsOp::kListFolder, pattern)) {
    out->clear();
    return code;
  }
  return inner().listFolder(pattern, attributeMask, out);
}

int FaultyFileSystem::syncFolder(const std::string& path) {
  if (int code = state_->enter(FsOp::kSyncFolder, path)) return code;
  const int rc = inner().syncFolder(path);
  if (rc == 0) state_->folderSynced(path);
  return rc;
}

int FaultyFileSystem::setCurrentFolder(const std::string& path) {
  if (int code = state_->enter(FsOp::kSetCurrentFolder, path)) return code;
  return inner().setCurrentFolder(path);
}

int FaultyFileSystem::openFolder(const std::string& path, std::unique_ptr<pf::Folder>* out) {
  out->reset();
  if (int code = state_->enter(FsOp::kOpenFolder, path)) return code;
  std::unique_ptr<pf::Folder> folder;
  const int rc = inner().openFolder(path, &folder);
  if (rc == 0) *out = std::make_unique<FaultyFolder>(std::move(folder), state_);
  return rc;
}

}  // namespace quorvin::test
