#pragma once
// A file system, a folder and a file that hand every call on to another
// one: the base of one that changes a few calls and keeps the rest (a
// test's fault injection, a record of the calls made).

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace quorvin::platform {

class FileWrapper : public File {
 public:
  explicit FileWrapper(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}

  int read(char* buf, size_t n, size_t* got) override { return inner_->read(buf, n, got); }
  int write(const char* buf, size_t n) override { return inner_->write(buf, n); }
  int size(int64_t* out) override { return inner_->size(out); }
  int close() override { return inner_->close(); }
  int position(int64_t* out) override { return inner_->position(out); }
  int seek(int64_t offset) override { return inner_->seek(offset); }
  int sync() override { return inner_->sync(); }
  int startSync() override { return inner_->startSync(); }
  int info(FileInfo* out) override { return inner_->info(out); }
  int setOwner(const FileInfo& like) override { return inner_->setOwner(like); }
  int setPermissions(const FileInfo& like) override { return inner_->setPermissions(like); }
  int claim(std::unique_ptr<FileClaim>* out) override { return inner_->claim(out); }
  int setSize(int64_t size) override { return inner_->setSize(size); }
  int setWrittenTime(int64_t written) override { return inner_->setWrittenTime(written); }
  int extendedAttributes(std::vector<ExtendedAttribute>* out) override {
    return inner_->extendedAttributes(out);
  }
  int setExtendedAttributes(const std::vector<ExtendedAttribute>& attributes) override {
    return inner_->setExtendedAttributes(attributes);
  }

 protected:
  File& inner() { return *inner_; }

 private:
  std::unique_ptr<File> inner_;
};

class FolderWrapper : public Folder {
 public:
  explicit FolderWrapper(std::unique_ptr<Folder> inner) : inner_(std::move(inner)) {}

  const std::string& path() const override { return inner_->path(); }
  int info(FileInfo* out) override { return inner_->info(out); }
  int list(std::string_view mask, uint32_t attributeMask, std::vector<FolderEntry>* out) override {
    return inner_->list(mask, attributeMask, out);
  }
  int openFolder(const std::string& name, std::unique_ptr<Folder>* out) override {
    return inner_->openFolder(name, out);
  }
  int openParent(const std::string& path, std::unique_ptr<Folder>* out) override {
    return inner_->openParent(path, out);
  }
  int open(const std::string& name, unsigned access, unsigned share, Disposition disposition,
           std::unique_ptr<File>* out) override {
    return inner_->open(name, access, share, disposition, out);
  }
  int stat(const std::string& name, FileInfo* out) override { return inner_->stat(name, out); }
  int setAttributes(const std::string& name, uint32_t attributes) override {
    return inner_->setAttributes(name, attributes);
  }
  int remove(const std::string& name) override { return inner_->remove(name); }
  int removeOwn(const std::string& name) override { return inner_->removeOwn(name); }
  int rename(const std::string& from, const std::string& to) override {
    return inner_->rename(from, to);
  }
  int replace(const std::string& from, const std::string& to) override {
    return inner_->replace(from, to);
  }
  int exchange(const std::string& a, const std::string& b) override {
    return inner_->exchange(a, b);
  }
  int moveAside(const std::string& name, const std::string& aside,
                const FileStamp& expected) override {
    return inner_->moveAside(name, aside, expected);
  }
  int hardLink(const std::string& existing, const std::string& link) override {
    return inner_->hardLink(existing, link);
  }
  int sync() override { return inner_->sync(); }
  bool claimAlone() override { return inner_->claimAlone(); }
  void share() override { inner_->share(); }

 protected:
  Folder& inner() { return *inner_; }

 private:
  std::unique_ptr<Folder> inner_;
};

// Hands every call on but openFolder, whose default reaches a folder's
// names through the calls here, so that what a wrapper changes holds in
// folders too; a wrapper that wraps the inner file system's own folders
// overrides openFolder.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& inner) : inner_(inner) {}

  int open(const std::string& path, unsigned access, unsigned share, Disposition disposition,
           std::unique_ptr<File>* out) override {
    return inner_.open(path, access, share, disposition, out);
  }
  int getAttributes(const std::string& path, uint32_t* out) override {
    return inner_.getAttributes(path, out);
  }
  int setAttributes(const std::string& path, uint32_t attributes) override {
    return inner_.setAttributes(path, attributes);
  }
  int remove(const std::string& path) override { return inner_.remove(path); }
  int removeOwn(const std::string& path) override { return inner_.removeOwn(path); }
  int rename(const std::string& from, const std::string& to) override {
    return inner_.rename(from, to);
  }
  int replace(const std::string& from, const std::string& to) override {
    return inner_.replace(from, to);
  }
  int exchange(const std::string& a, const std::string& b) override {
    return inner_.exchange(a, b);
  }
  int moveAside(const std::string& path, const std::string& aside,
                const FileStamp& expected) override {
    return inner_.moveAside(path, aside, expected);
  }
  int hardLink(const std::string& existing, const std::string& link) override {
    return inner_.hardLink(existing, link);
  }
  int copyPermissions(const std::string& from, const std::string& to) override {
    return inner_.copyPermissions(from, to);
  }
  bool fileExists(const std::string& path) override { return inner_.fileExists(path); }
  bool folderExists(const std::string& path) override { return inner_.folderExists(path); }
  bool isRegularFile(const std::string& path) override { return inner_.isRegularFile(path); }
  int fileStamp(const std::string& path, FileStamp* out) override {
    return inner_.fileStamp(path, out);
  }
  int listFolder(const std::string& pattern, uint32_t attributeMask,
                 std::vector<FolderEntry>* out) override {
    return inner_.listFolder(pattern, attributeMask, out);
  }
  int syncFolder(const std::string& path) override { return inner_.syncFolder(path); }
  int currentFolder(std::string* out) override { return inner_.currentFolder(out); }
  int setCurrentFolder(const std::string& path) override { return inner_.setCurrentFolder(path); }
  int absoluteFolder(const std::string& path, std::string* out) override {
    return inner_.absoluteFolder(path, out);
  }

 protected:
  FileSystem& inner() { return inner_; }

 private:
  FileSystem& inner_;
};

}  // namespace quorvin::platform
