#pragma once
// A file system for tests that fails chosen calls: it forwards everything to
// the file system that was in use when it was made (the Files and Folders it
// opens included), counts the calls of each kind, fails the k-th one of a
// kind with a chosen error number, and knows how many of the Files it handed
// out are still open.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "tests/support/file_system_wrapper.h"

namespace quorvin::test {

enum class FsOp {
  kOpen,
  kRead,
  kWrite,
  kSize,
  kClose,
  kGetAttributes,
  kSetAttributes,
  kRemove,
  kRename,
  kReplace,
  kHardLink,
  kCopyPermissions,
  kListFolder,
  kSetCurrentFolder,
  kSync,
  kOpenFolder,          // FileSystem::openFolder, Folder::openFolder and openParent
  kSetOwner,            // File::setOwner; File::setPermissions counts as kCopyPermissions
  kClaim,               // File::claim
  kSetSize,             // File::setSize
  kExtendedAttributes,  // File::extendedAttributes and setExtendedAttributes
};
inline constexpr int kFsOpCount = 20;

const char* fsOpName(FsOp op);

struct Fault {
  FsOp op = FsOp::kWrite;
  // The call to fail, counted from 1 among the calls of op (on matching
  // paths) made after the fault was set.
  int nth = 1;
  int code = platform::err::kDiskFull;
  // When not empty, only calls whose path contains this count and fail. For
  // read, write, size, close and the other calls on a File the path is the
  // one the File was opened with; for rename, replace and hardLink either
  // path may match. A Folder's calls name folder path + name.
  std::string pathPart;
  // Fail every matching call from the nth on, not only the nth.
  bool sticky = false;
};

class FaultyFileSystem : public FileSystemWrapper {
 public:
  // Wraps the file system in use and puts itself in its place.
  FaultyFileSystem();
  // Puts the wrapped file system back.
  ~FaultyFileSystem() override;
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  // Called at the start of every call that counts (on the calling thread),
  // with the op and its path or paths, before the fault decision: a test's
  // way to act at a chosen moment of a run. Must not call this file system.
  using Observer = std::function<void(FsOp op, const std::string& path, const std::string& path2)>;
  void observe(Observer observer);

  void inject(const Fault& fault);
  // Shorthand for inject({op, nth, code}).
  void failAt(FsOp op, int nth, int code, std::string pathPart = {});
  void clearFaults();

  // Calls of op since construction or resetCounts(), failed ones included.
  int calls(FsOp op) const;
  // Calls of op whose path contains pathPart.
  int calls(FsOp op, const std::string& pathPart) const;
  // How many calls failed because of a fault.
  int injected() const;
  void resetCounts();
  // Files handed out by open and neither closed nor destroyed yet.
  int openFiles() const;

  int open(const std::string& path, unsigned access, unsigned share,
           platform::Disposition disposition, std::unique_ptr<platform::File>* out) override;
  int getAttributes(const std::string& path, uint32_t* out) override;
  int setAttributes(const std::string& path, uint32_t attributes) override;
  int remove(const std::string& path) override;
  int rename(const std::string& from, const std::string& to) override;
  int replace(const std::string& from, const std::string& to) override;
  int hardLink(const std::string& existing, const std::string& link) override;
  int copyPermissions(const std::string& from, const std::string& to) override;
  int listFolder(const std::string& pattern, uint32_t attributeMask,
                 std::vector<platform::FolderEntry>* out) override;
  int setCurrentFolder(const std::string& path) override;
  int openFolder(const std::string& path, std::unique_ptr<platform::Folder>* out) override;

  struct State;  // shared with the Files handed out, which may outlive this

 private:
  platform::FileSystem* previous_;  // nullptr when the native one was in use
  std::shared_ptr<State> state_;
};

}  // namespace quorvin::test
