#include "tests/support/faulty_fs.h"

#include <mutex>
#include <vector>

namespace quorvin::test {

using platform::File;

struct FaultyFileSystem::State {
  struct Call {
    FsOp op;
    std::string path;
    std::string path2;
  };
  struct ArmedFault {
    Fault fault;
    int seen = 0;
  };

  mutable std::mutex mutex;
  FaultyFileSystem::Observer observer;
  std::vector<Call> calls;
  std::vector<ArmedFault> faults;
  int injected = 0;
  int openFiles = 0;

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

  void fileGone() {
    std::lock_guard lock(mutex);
    --openFiles;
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
  };
  return names[static_cast<int>(op)];
}

namespace {

class FaultyFile : public File {
 public:
  FaultyFile(std::unique_ptr<File> inner, std::string path,
             std::shared_ptr<FaultyFileSystem::State> state)
      : inner_(std::move(inner)), path_(std::move(path)), state_(std::move(state)) {}
  ~FaultyFile() override {
    if (inner_) state_->fileGone();
  }

  int read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (int code = state_->enter(FsOp::kRead, path_)) return code;
    if (!inner_) return platform::err::kInvalidHandle;
    return inner_->read(buf, n, got);
  }
  int write(const char* buf, size_t n) override {
    if (int code = state_->enter(FsOp::kWrite, path_)) return code;
    if (!inner_) return platform::err::kInvalidHandle;
    return inner_->write(buf, n);
  }
  int size(int64_t* out) override {
    if (int code = state_->enter(FsOp::kSize, path_)) return code;
    if (!inner_) return platform::err::kInvalidHandle;
    return inner_->size(out);
  }
  int sync() override {
    if (int code = state_->enter(FsOp::kSync, path_)) return code;
    if (!inner_) return platform::err::kInvalidHandle;
    return inner_->sync();
  }
  int position(int64_t* out) override {
    if (!inner_) return platform::err::kInvalidHandle;
    return inner_->position(out);
  }
  int seek(int64_t offset) override {
    if (!inner_) return platform::err::kInvalidHandle;
    return inner_->seek(offset);
  }
  // A failed close still releases the file, as the real one does.
  int close() override {
    int code = state_->enter(FsOp::kClose, path_);
    if (!inner_) return code ? code : platform::err::kInvalidHandle;
    int rc = inner_->close();
    inner_.reset();
    state_->fileGone();
    return code ? code : rc;
  }
  int info(platform::FileInfo* out) override {
    return inner_ ? inner_->info(out) : platform::err::kInvalidHandle;
  }
  int setOwner(const platform::FileInfo& like) override {
    if (int code = state_->enter(FsOp::kSetOwner, path_)) return code;
    return inner_ ? inner_->setOwner(like) : platform::err::kInvalidHandle;
  }
  int setPermissions(const platform::FileInfo& like) override {
    if (int code = state_->enter(FsOp::kCopyPermissions, path_)) return code;
    return inner_ ? inner_->setPermissions(like) : platform::err::kInvalidHandle;
  }
  int claim(std::unique_ptr<platform::FileClaim>* out) override {
    out->reset();
    if (int code = state_->enter(FsOp::kClaim, path_)) return code;
    return inner_ ? inner_->claim(out) : platform::err::kInvalidHandle;
  }
  int setSize(int64_t size) override {
    if (int code = state_->enter(FsOp::kSetSize, path_)) return code;
    return inner_ ? inner_->setSize(size) : platform::err::kInvalidHandle;
  }
  int setWrittenTime(int64_t written) override {
    return inner_ ? inner_->setWrittenTime(written) : platform::err::kInvalidHandle;
  }
  int extendedAttributes(std::vector<platform::ExtendedAttribute>* out) override {
    out->clear();
    if (int code = state_->enter(FsOp::kExtendedAttributes, path_)) return code;
    return inner_ ? inner_->extendedAttributes(out) : platform::err::kInvalidHandle;
  }
  int setExtendedAttributes(const std::vector<platform::ExtendedAttribute>& attributes) override {
    if (int code = state_->enter(FsOp::kExtendedAttributes, path_)) return code;
    return inner_ ? inner_->setExtendedAttributes(attributes) : platform::err::kInvalidHandle;
  }

 private:
  std::unique_ptr<File> inner_;
  std::string path_;
  std::shared_ptr<FaultyFileSystem::State> state_;
};

// Wraps a File that an open handed out, counting it among the open ones.
std::unique_ptr<File> wrapFile(std::unique_ptr<File> file, std::string path,
                               const std::shared_ptr<FaultyFileSystem::State>& state);

class FaultyFolder : public platform::Folder {
 public:
  FaultyFolder(std::unique_ptr<platform::Folder> inner,
               std::shared_ptr<FaultyFileSystem::State> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}

  const std::string& path() const override { return inner_->path(); }
  int info(platform::FileInfo* out) override { return inner_->info(out); }

  int list(std::string_view mask, uint32_t attributeMask,
           std::vector<platform::FolderEntry>* out) override {
    if (int code = state_->enter(FsOp::kListFolder, path() + std::string(mask))) {
      out->clear();
      return code;
    }
    return inner_->list(mask, attributeMask, out);
  }
  int openFolder(const std::string& name, std::unique_ptr<platform::Folder>* out) override {
    out->reset();
    if (int code = state_->enter(FsOp::kOpenFolder, path() + name)) return code;
    return wrap(inner_->openFolder(name, out), out);
  }
  int openParent(const std::string& path, std::unique_ptr<platform::Folder>* out) override {
    out->reset();
    if (int code = state_->enter(FsOp::kOpenFolder, path)) return code;
    return wrap(inner_->openParent(path, out), out);
  }
  int open(const std::string& name, unsigned access, unsigned share,
           platform::Disposition disposition, std::unique_ptr<File>* out) override {
    out->reset();
    const std::string full = path() + name;
    if (int code = state_->enter(FsOp::kOpen, full)) return code;
    std::unique_ptr<File> file;
    const int rc = inner_->open(name, access, share, disposition, &file);
    if (rc == 0) *out = wrapFile(std::move(file), full, state_);
    return rc;
  }
  int stat(const std::string& name, platform::FileInfo* out) override {
    return inner_->stat(name, out);
  }
  int setAttributes(const std::string& name, uint32_t attributes) override {
    if (int code = state_->enter(FsOp::kSetAttributes, path() + name)) return code;
    return inner_->setAttributes(name, attributes);
  }
  int remove(const std::string& name) override {
    if (int code = state_->enter(FsOp::kRemove, path() + name)) return code;
    return inner_->remove(name);
  }
  int removeOwn(const std::string& name) override {
    if (int code = state_->enter(FsOp::kRemove, path() + name)) return code;
    return inner_->removeOwn(name);
  }
  int rename(const std::string& from, const std::string& to) override {
    if (int code = state_->enter(FsOp::kRename, path() + from, path() + to)) return code;
    return inner_->rename(from, to);
  }
  int replace(const std::string& from, const std::string& to) override {
    if (int code = state_->enter(FsOp::kReplace, path() + from, path() + to)) return code;
    return inner_->replace(from, to);
  }
  int hardLink(const std::string& existing, const std::string& link) override {
    if (int code = state_->enter(FsOp::kHardLink, path() + existing, path() + link)) return code;
    return inner_->hardLink(existing, link);
  }
  bool claimAlone() override { return inner_->claimAlone(); }
  void share() override { inner_->share(); }

 private:
  int wrap(int rc, std::unique_ptr<platform::Folder>* out) {
    if (rc == 0) *out = std::make_unique<FaultyFolder>(std::move(*out), state_);
    return rc;
  }

  std::unique_ptr<platform::Folder> inner_;
  std::shared_ptr<FaultyFileSystem::State> state_;
};

std::unique_ptr<File> wrapFile(std::unique_ptr<File> file, std::string path,
                               const std::shared_ptr<FaultyFileSystem::State>& state) {
  {
    std::lock_guard lock(state->mutex);
    ++state->openFiles;
  }
  return std::make_unique<FaultyFile>(std::move(file), std::move(path), state);
}

}  // namespace

FaultyFileSystem::FaultyFileSystem()
    : FileSystemWrapper(platform::fs()),
      previous_(&inner() == &platform::nativeFileSystem() ? nullptr : &inner()),
      state_(std::make_shared<State>()) {
  platform::setFileSystem(this);
}

FaultyFileSystem::~FaultyFileSystem() {
  observe({});  // what it sees may end with this file system; the Files live on
  platform::setFileSystem(previous_);
}

void FaultyFileSystem::observe(Observer observer) {
  std::lock_guard lock(state_->mutex);
  state_->observer = std::move(observer);
}

void FaultyFileSystem::inject(const Fault& fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(State::ArmedFault{fault, 0});
}

void FaultyFileSystem::failAt(FsOp op, int nth, int code, std::string pathPart) {
  inject(Fault{op, nth, code, std::move(pathPart), false});
}

void FaultyFileSystem::clearFaults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

int FaultyFileSystem::calls(FsOp op) const {
  return calls(op, {});
}

int FaultyFileSystem::calls(FsOp op, const std::string& pathPart) const {
  std::lock_guard lock(state_->mutex);
  int n = 0;
  for (const State::Call& c : state_->calls) {
    if (c.op == op && State::matches(pathPart, c.path, c.path2)) ++n;
  }
  return n;
}

int FaultyFileSystem::injected() const {
  std::lock_guard lock(state_->mutex);
  return state_->injected;
}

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
                           platform::Disposition disposition, std::unique_ptr<File>* out) {
  out->reset();
  if (int code = state_->enter(FsOp::kOpen, path)) return code;
  std::unique_ptr<File> file;
  int rc = inner().open(path, access, share, disposition, &file);
  if (rc != 0) return rc;
  *out = wrapFile(std::move(file), path, state_);
  return rc;
}

int FaultyFileSystem::getAttributes(const std::string& path, uint32_t* out) {
  if (int code = state_->enter(FsOp::kGetAttributes, path)) {
    *out = platform::attr::kInvalid;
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
  return inner().remove(path);
}

int FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  if (int code = state_->enter(FsOp::kRename, from, to)) return code;
  return inner().rename(from, to);
}

int FaultyFileSystem::replace(const std::string& from, const std::string& to) {
  if (int code = state_->enter(FsOp::kReplace, from, to)) return code;
  return inner().replace(from, to);
}

int FaultyFileSystem::hardLink(const std::string& existing, const std::string& link) {
  if (int code = state_->enter(FsOp::kHardLink, existing, link)) return code;
  return inner().hardLink(existing, link);
}

int FaultyFileSystem::copyPermissions(const std::string& from, const std::string& to) {
  if (int code = state_->enter(FsOp::kCopyPermissions, from, to)) return code;
  return inner().copyPermissions(from, to);
}

int FaultyFileSystem::listFolder(const std::string& pattern, uint32_t attributeMask,
                                 std::vector<platform::FolderEntry>* out) {
  if (int code = state_->enter(FsOp::kListFolder, pattern)) {
    out->clear();
    return code;
  }
  return inner().listFolder(pattern, attributeMask, out);
}

int FaultyFileSystem::setCurrentFolder(const std::string& path) {
  if (int code = state_->enter(FsOp::kSetCurrentFolder, path)) return code;
  return inner().setCurrentFolder(path);
}

int FaultyFileSystem::openFolder(const std::string& path, std::unique_ptr<platform::Folder>* out) {
  out->reset();
  if (int code = state_->enter(FsOp::kOpenFolder, path)) return code;
  std::unique_ptr<platform::Folder> folder;
  const int rc = inner().openFolder(path, &folder);
  if (rc == 0) *out = std::make_unique<FaultyFolder>(std::move(folder), state_);
  return rc;
}

}  // namespace quorvin::test
