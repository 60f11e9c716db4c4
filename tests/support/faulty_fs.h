#pragma once
// A file system for tests that fails chosen calls: it forwards everything to
// the file system that was in use when it was made (the Files and Folders it
// opens included), counts the calls of each kind, fails the k-th one of a
// kind with a chosen error number, and knows how many of the Files it handed
// out are still open. It can also cut the power: from a chosen call on
// nothing more happens, and what had not reached the disk is then lost.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/file_system_wrapper.h"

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
  kStat,                // Folder::stat and FileSystem::fileStamp
  kInfo,                // File::info and Folder::info
  kSeek,                // File::seek and File::position
  kExchange,
  kMoveAside,
  kSyncFolder,  // FileSystem::syncFolder and Folder::sync
};
inline constexpr int kFsOpCount = 26;

// The call by which a rewrite gives the cleaned file the file's name, in the
// step that finds the name still leading to the file that was read: the two
// names swapped (Linux), the old file moved aside while its name is held
// (Windows).
#ifdef _WIN32
inline constexpr FsOp kCheckedReplace = FsOp::kMoveAside;
#else
inline constexpr FsOp kCheckedReplace = FsOp::kExchange;
#endif
// The call by which the cleaned file then has the name, the page's name its
// second path: the same swap (Linux), a rename into the freed name (Windows).
#ifdef _WIN32
inline constexpr FsOp kTakesTheName = FsOp::kRename;
#else
inline constexpr FsOp kTakesTheName = FsOp::kExchange;
#endif

const char* fsOpName(FsOp op);

struct Fault {
  FsOp op = FsOp::kWrite;
  // The call to fail, counted from 1 among the calls of op (on matching
  // paths) made after the fault was set.
  int nth = 1;
  int code = platform::err::kDiskFull;
  // When not empty, only calls whose path contains this count and fail. For
  // read, write, size, close and the other calls on a File the path is the
  // one the File was opened with; for rename, replace, exchange, moveAside
  // and hardLink either path may match. A Folder's calls name folder path +
  // name; its info and sync the folder's path.
  std::string pathPart;
  // Fail every matching call from the nth on, not only the nth.
  bool sticky = false;
};

// The error every call gives once the power is cut: the device is not ready.
inline constexpr int kPowerCut = 21;

class FaultyFileSystem : public platform::FileSystemWrapper {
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

  // Cuts the power at the nth call that counts, of any kind, from now on:
  // that call and every one after it fail with kPowerCut and change
  // nothing. From now on, too, what reaches the disk is kept track of: a
  // file's bytes when it is synced, a folder's names when it is synced.
  // (Keeping track needs hard links, and folders that can be synced.)
  void cutPowerAt(int nth);
  // The disk as the machine finds it when it starts again; call once the
  // run is over. Every file written since cutPowerAt holds what it held
  // when it was last synced (one made since and never synced is empty).
  // With namesLost, every name made, renamed, replaced, swapped or removed
  // in a folder that was not synced since is also as it was before: the
  // system had not written the folder yet. Without, every change of a name
  // reached the disk in the order it was made, as a file system whose log
  // keeps that order may leave it. Stops the keeping track.
  void restartAfterPowerLoss(bool namesLost);

  // Calls of op since construction or resetCounts(), failed ones included.
  int calls(FsOp op) const;
  // Calls of op whose path contains pathPart.
  int calls(FsOp op, const std::string& pathPart) const;
  // Calls of every kind.
  int allCalls() const;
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
  int removeOwn(const std::string& path) override;
  int rename(const std::string& from, const std::string& to) override;
  int replace(const std::string& from, const std::string& to) override;
  int exchange(const std::string& a, const std::string& b) override;
  int moveAside(const std::string& path, const std::string& aside,
                const platform::FileStamp& expected) override;
  int hardLink(const std::string& existing, const std::string& link) override;
  int copyPermissions(const std::string& from, const std::string& to) override;
  int fileStamp(const std::string& path, platform::FileStamp* out) override;
  int listFolder(const std::string& pattern, uint32_t attributeMask,
                 std::vector<platform::FolderEntry>* out) override;
  int syncFolder(const std::string& path) override;
  int setCurrentFolder(const std::string& path) override;
  int openFolder(const std::string& path, std::unique_ptr<platform::Folder>* out) override;

  struct State;  // shared with the Files and Folders handed out, which may outlive this

 private:
  platform::FileSystem* previous_;  // nullptr when the native one was in use
  std::shared_ptr<State> state_;
};

}  // namespace quorvin::test
