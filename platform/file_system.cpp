#include "platform/file_system.h"

#include <algorithm>
#include <atomic>

#include "platform/paths.h"

namespace quorvin::platform {
namespace {
std::atomic<FileSystem*> replacement{nullptr};
}  // namespace

FileSystem& fs() {
  // Acquire pairs with the release in setFileSystem, so a thread that sees a new pointer also sees
  // the object behind it fully built. Only the raw pointer is kept: the replacement must outlive
  // its use.
  FileSystem* r = replacement.load(std::memory_order_acquire);
  return r ? *r : nativeFileSystem();
}

void setFileSystem(FileSystem* r) {
  replacement.store(r, std::memory_order_release);
}

namespace {

// The folder with a separator at its end; "/" counts as one, as Windows
// takes it for one.
std::string withSeparator(std::string path) {
  if (path.empty() || (path.back() != '/' && path.back() != kSeparator)) path += kSeparator;
  return path;
}

// A Folder that reaches its names through a file system's path operations.
class PathFolder : public Folder {
 public:
  // path must already end in a separator, because names are appended as they are: "/a/" and "b"
  // give "/a/b", but "/a" would give "/ab".
  PathFolder(FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}

  const std::string& path() const override { return path_; }

  int info(FileInfo* out) override { return statPath(path_, out); }

  int list(std::string_view mask, uint32_t attributeMask, std::vector<FolderEntry>* out) override {
    return files_.listFolder(path_ + std::string(mask), attributeMask, out);
  }

  int openFolder(const std::string& name, std::unique_ptr<Folder>* out) override {
    return openPath(path_ + name, out);
  }

  int openParent(const std::string& path, std::unique_ptr<Folder>* out) override {
    return openPath(path, out);
  }

  int open(const std::string& name, unsigned access, unsigned share, Disposition disposition,
           std::unique_ptr<File>* out) override {
    return files_.open(path_ + name, access, share, disposition, out);
  }

  int stat(const std::string& name, FileInfo* out) override { return statPath(path_ + name, out); }

  int setAttributes(const std::string& name, uint32_t attributes) override {
    return files_.setAttributes(path_ + name, attributes);
  }
  int remove(const std::string& name) override { return files_.remove(path_ + name); }
  int removeOwn(const std::string& name) override { return files_.removeOwn(path_ + name); }
  int rename(const std::string& from, const std::string& to) override {
    return files_.rename(path_ + from, path_ + to);
  }
  int replace(const std::string& from, const std::string& to) override {
    return files_.replace(path_ + from, path_ + to);
  }
  int exchange(const std::string& a, const std::string& b) override {
    return files_.exchange(path_ + a, path_ + b);
  }
  int moveAside(const std::string& name, const std::string& aside,
                const FileStamp& expected) override {
    return files_.moveAside(path_ + name, path_ + aside, expected);
  }
  int hardLink(const std::string& existing, const std::string& link) override {
    return files_.hardLink(path_ + existing, path_ + link);
  }
  int sync() override { return files_.syncFolder(path_); }

  // No hold is gained here, so what lies in the folder may not be taken for stale, and share() has
  // nothing to end.
  bool claimAlone() override { return false; }
  void share() override {}

 private:
  int statPath(const std::string& path, FileInfo* out) { return files_.stat(path, out); }

  int openPath(const std::string& path, std::unique_ptr<Folder>* out) {
    out->reset();
    uint32_t attributes = 0;
    if (int rc = files_.getAttributes(path, &attributes)) return rc;
    // The order decides the error: a link without the directory bit (1024) gives 3, one with it
    // (1024 + 16 = 1040) gives 1921, and 16 alone opens.
    if (!(attributes & attr::kDirectory)) return err::kPathNotFound;
    if (attributes & attr::kReparsePoint) return err::kCantResolveFilename;
    *out = std::make_unique<PathFolder>(files_, withSeparator(path));
    return err::kSuccess;
  }

  FileSystem& files_;
  std::string path_;
};

}  // namespace

int FileSystem::exchange(const std::string&, const std::string&) {
  return err::kNotSupported;
}

int FileSystem::moveAside(const std::string&, const std::string&, const FileStamp&) {
  return err::kNotSupported;
}

int FileSystem::stat(const std::string& path, FileInfo* out) {
  *out = FileInfo{};
  if (int rc = getAttributes(path, &out->attributes)) return rc;
  out->regular = isRegularFile(path);
  return fileStamp(path, &out->stamp);
}

int FileSystem::openFolder(const std::string& path, std::unique_ptr<Folder>* out) {
  out->reset();
  if (!folderExists(path)) return fileExists(path) ? err::kNotADirectory : err::kPathNotFound;
  *out = std::make_unique<PathFolder>(*this, withSeparator(path));
  return err::kSuccess;
}

int FileSystem::absoluteFolder(const std::string& path, std::string* out) {
  std::string current;
  if (int rc = currentFolder(&current)) return rc;
  if (int rc = setCurrentFolder(path)) return rc;
  const int rc = currentFolder(out);
  if (int back = setCurrentFolder(current)) return back;
  return rc;
}

void sortListing(std::vector<FolderEntry>* entries) {
  // std::string compares bytes as unsigned, so "B" (66) comes before "a" (97), and bytes from 128
  // up follow all of ASCII.
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
}

}  // namespace quorvin::platform
