#pragma once
// A file system that hands every call on to another one, for a test's file
// system that changes a few calls and keeps the rest.

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace quorvin::test {

class FileSystemWrapper : public platform::FileSystem {
 public:
  explicit FileSystemWrapper(platform::FileSystem& inner) : inner_(inner) {}

  int open(const std::string& path, unsigned access, unsigned share,
           platform::Disposition disposition, std::unique_ptr<platform::File>* out) override {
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
  int hardLink(const std::string& existing, const std::string& link) override {
    return inner_.hardLink(existing, link);
  }
  int copyPermissions(const std::string& from, const std::string& to) override {
    return inner_.copyPermissions(from, to);
  }
  bool fileExists(const std::string& path) override { return inner_.fileExists(path); }
  bool folderExists(const std::string& path) override { return inner_.folderExists(path); }
  bool isRegularFile(const std::string& path) override { return inner_.isRegularFile(path); }
  int fileStamp(const std::string& path, platform::FileStamp* out) override {
    return inner_.fileStamp(path, out);
  }
  int listFolder(const std::string& pattern, uint32_t attributeMask,
                 std::vector<platform::FolderEntry>* out) override {
    return inner_.listFolder(pattern, attributeMask, out);
  }
  int currentFolder(std::string* out) override { return inner_.currentFolder(out); }
  int absoluteFolder(const std::string& path, std::string* out) override {
    return inner_.absoluteFolder(path, out);
  }
  int setCurrentFolder(const std::string& path) override { return inner_.setCurrentFolder(path); }
  // openFolder is not handed on: the default reaches a folder's names
  // through the calls above, so that what a wrapper changes holds there too.

 protected:
  platform::FileSystem& inner() { return inner_; }

 private:
  platform::FileSystem& inner_;
};

}  // namespace quorvin::test
