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
      "sync",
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

 private:
  std::unique_ptr<File> inner_;
  std::string path_;
  std::shared_ptr<FaultyFileSystem::State> state_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem()
    : inner_(&platform::fs()),
      previous_(inner_ == &platform::nativeFileSystem() ? nullptr : inner_),
      state_(std::make_shared<State>()) {
  platform::setFileSystem(this);
}

FaultyFileSystem::~FaultyFileSystem() {
  platform::setFileSystem(previous_);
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
  int rc = inner_->open(path, access, share, disposition, &file);
  if (rc != 0) return rc;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->openFiles;
  }
  *out = std::make_unique<FaultyFile>(std::move(file), path, state_);
  return rc;
}

int FaultyFileSystem::getAttributes(const std::string& path, uint32_t* out) {
  if (int code = state_->enter(FsOp::kGetAttributes, path)) {
    *out = platform::attr::kInvalid;
    return code;
  }
  return inner_->getAttributes(path, out);
}

int FaultyFileSystem::setAttributes(const std::string& path, uint32_t attributes) {
  if (int code = state_->enter(FsOp::kSetAttributes, path)) return code;
  return inner_->setAttributes(path, attributes);
}

int FaultyFileSystem::remove(const std::string& path) {
  if (int code = state_->enter(FsOp::kRemove, path)) return code;
  return inner_->remove(path);
}

int FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  if (int code = state_->enter(FsOp::kRename, from, to)) return code;
  return inner_->rename(from, to);
}

int FaultyFileSystem::replace(const std::string& from, const std::string& to) {
  if (int code = state_->enter(FsOp::kReplace, from, to)) return code;
  return inner_->replace(from, to);
}

int FaultyFileSystem::hardLink(const std::string& existing, const std::string& link) {
  if (int code = state_->enter(FsOp::kHardLink, existing, link)) return code;
  return inner_->hardLink(existing, link);
}

int FaultyFileSystem::copyPermissions(const std::string& from, const std::string& to) {
  if (int code = state_->enter(FsOp::kCopyPermissions, from, to)) return code;
  return inner_->copyPermissions(from, to);
}

bool FaultyFileSystem::fileExists(const std::string& path) {
  return inner_->fileExists(path);
}

bool FaultyFileSystem::folderExists(const std::string& path) {
  return inner_->folderExists(path);
}

bool FaultyFileSystem::isRegularFile(const std::string& path) {
  return inner_->isRegularFile(path);
}

int FaultyFileSystem::fileStamp(const std::string& path, platform::FileStamp* out) {
  return inner_->fileStamp(path, out);
}

int FaultyFileSystem::listFolder(const std::string& pattern, uint32_t attributeMask,
                                 std::vector<platform::FolderEntry>* out) {
  if (int code = state_->enter(FsOp::kListFolder, pattern)) {
    out->clear();
    return code;
  }
  return inner_->listFolder(pattern, attributeMask, out);
}

int FaultyFileSystem::currentFolder(std::string* out) {
  return inner_->currentFolder(out);
}

int FaultyFileSystem::setCurrentFolder(const std::string& path) {
  if (int code = state_->enter(FsOp::kSetCurrentFolder, path)) return code;
  return inner_->setCurrentFolder(path);
}

}  // namespace quorvin::test
