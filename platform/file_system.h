#pragma once
// The operating system's files and folders, in the Windows model that the
// engine is written against: access and sharing modes, attribute words and
// Windows error numbers. Every operation returns 0 on success or the Windows
// error number of the failure; nothing here throws.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::platform {

// Windows system error numbers.
namespace err {
inline constexpr int kSuccess = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kWriteFault = 29;
inline constexpr int kReadFault = 30;
inline constexpr int kGenFailure = 31;
inline constexpr int kSharingViolation = 32;
inline constexpr int kNotSupported = 50;
inline constexpr int kInvalidParameter = 87;
inline constexpr int kBrokenPipe = 109;
inline constexpr int kDiskFull = 112;
inline constexpr int kInvalidName = 123;  // a name the file system does not take
inline constexpr int kDirNotEmpty = 145;
inline constexpr int kBusy = 170;
inline constexpr int kAlreadyExists = 183;
inline constexpr int kFilenameTooLong = 206;
inline constexpr int kFileTooLarge = 223;
inline constexpr int kNotADirectory = 267;
inline constexpr int kIoDevice = 1117;
inline constexpr int kStoppedOnLink = 681;          // a link the system would follow, not acted on
inline constexpr int kNoUnicodeTranslation = 1113;  // a character the code page cannot hold
inline constexpr int kTooManyLinks = 1142;
inline constexpr int kCantResolveFilename = 1921;  // a loop of symbolic links
// Not a system error (bit 29 marks an application's own): the file under a
// name is another one than expected, or has changed since.
inline constexpr int kNotTheSameFile = 0x20000001;
}  // namespace err

// Bits of an attribute word.
namespace attr {
inline constexpr uint32_t kReadOnly = 1;
inline constexpr uint32_t kHidden = 2;
inline constexpr uint32_t kSystem = 4;
inline constexpr uint32_t kVolumeLabel = 8;
inline constexpr uint32_t kDirectory = 16;
inline constexpr uint32_t kArchive = 32;
inline constexpr uint32_t kNormal = 128;
inline constexpr uint32_t kReparsePoint = 1024;
inline constexpr uint32_t kInvalid = 0xFFFFFFFFu;
}  // namespace attr

// Access wanted by an open; combine with |. kDelete: the right to delete or
// rename the file while the open holds it, which an open that does not share
// delete refuses.
enum Access : unsigned { kRead = 1, kWrite = 2, kDelete = 4 };
// What an open lets others do with the file while it is held; combine with |.
enum Share : unsigned { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };

enum class Disposition {
  kOpenExisting,  // fails with 2 when the file is missing
  kCreateAlways,  // creates, or truncates an existing file at once
  kCreateNew,     // fails with 183 when the name exists; never follows a link
};

// What tells one state of a file from another: its size, the time of its
// last write (in the system's own units), and which file it is (the volume
// and the file's number on it). Equal stamps at two moments mean the file
// under that name was, as far as the system keeps track, not written between.
struct FileStamp {
  int64_t size = 0;
  int64_t written = 0;
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileStamp&) const = default;
  // The same file, whatever its content: the same volume and number.
  bool sameFileAs(const FileStamp& other) const {
    return volume == other.volume && index == other.index;
  }
};

// One result of listing a folder: the name without folder, and the complete
// attribute word as the platform reports it.
struct FolderEntry {
  std::string name;
  uint32_t attributes = 0;
};

// What one look at a file tells (a link itself, never what it points to).
struct FileInfo {
  uint32_t attributes = 0;  // the attribute word; from an open file, without the name's hidden bit
  bool regular = false;     // an ordinary file: not a link, folder, pipe, socket or device
  FileStamp stamp;
  uint32_t links = 1;  // how many names the file has
  // Where files carry them (POSIX): the permission bits, owner and group.
  bool hasOwner = false;
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
};

// One extended attribute of a file: its name (with its namespace, such as
// "user." or "system.posix_acl_access" for an ACL) and its value, as bytes.
struct ExtendedAttribute {
  std::string name;
  std::string value;
  bool operator==(const ExtendedAttribute&) const = default;
};

// A claim on a file that an open File took; released when destroyed.
class FileClaim {
 public:
  virtual ~FileClaim() = default;
};

// An open file. Destroying a File that is still open releases it without
// reporting anything.
class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes; *got is 0 at the end of the file.
  virtual int read(char* buf, size_t n, size_t* got) = 0;
  // Writes all n bytes, or fails.
  virtual int write(const char* buf, size_t n) = 0;
  // The file's size in bytes.
  virtual int size(int64_t* out) = 0;
  // Releases the file; also reports a failure that the system tells only at
  // close. The file is released whether or not that succeeds.
  virtual int close() = 0;
  // Where the next read or write starts, in bytes from the start of the file.
  // Fails with 50 where there is no such place (a pipe, a terminal).
  virtual int position(int64_t* out) {
    (void)out;
    return err::kNotSupported;
  }
  // Makes the next read or write start offset bytes from the start of the
  // file. Fails with 50 where there is no such place.
  virtual int seek(int64_t offset) {
    (void)offset;
    return err::kNotSupported;
  }
  // Returns once what was written is on the disk, with what is needed to
  // read it back. Does nothing for a file that no disk holds.
  virtual int sync() { return err::kSuccess; }
  // Starts writing what was written to the disk and returns at once, with
  // no promise of when it is there. Where the system writes a file's data
  // before a later change of names once the writing has begun (ext4 in its
  // usual mode), the data then reaches the disk before the name that comes
  // next. Does nothing where there is no such thing.
  virtual int startSync() { return err::kSuccess; }
  // What the file was when it was opened (its size and stamp as of the open).
  virtual int info(FileInfo* out) {
    (void)out;
    return err::kNotSupported;
  }
  // Gives the file the owner and group of `like`. Does nothing where files
  // have none, where `like` tells none, or where they are already the same;
  // fails with 5 when the process may not give them.
  virtual int setOwner(const FileInfo& like) {
    (void)like;
    return err::kSuccess;
  }
  // Gives the file the permission bits of `like`; the same rules as setOwner.
  // An open for writing keeps writing whatever the bits become.
  virtual int setPermissions(const FileInfo& like) {
    (void)like;
    return err::kSuccess;
  }
  // Claims the file for this process, until *out is destroyed: also after the
  // File is closed, and whatever name the file has by then. Another process
  // that asks to claim the same file meanwhile gets 32; claims within one
  // process never conflict. 50 where files cannot be claimed.
  virtual int claim(std::unique_ptr<FileClaim>* out) {
    out->reset();
    return err::kNotSupported;
  }
  // Cuts or extends the file to size bytes; where the next write starts does
  // not move. 50 where files cannot be resized (see kCanSetFileSize).
  virtual int setSize(int64_t size) {
    (void)size;
    return err::kNotSupported;
  }
  // Makes `written` (in the units of FileStamp::written) the time of the
  // file's last write. 50 where it cannot be set (see kCanSetFileSize).
  virtual int setWrittenTime(int64_t written) {
    (void)written;
    return err::kNotSupported;
  }
  // The file's extended attributes, ACLs among them where the system keeps
  // them so; none where the file or its file system has none.
  virtual int extendedAttributes(std::vector<ExtendedAttribute>* out) {
    out->clear();
    return err::kSuccess;
  }
  // Makes the file's extended attributes those given: each one set, every
  // other one removed. Security labels ("security.") are set where the
  // system permits and never removed, since the system gives them by its own
  // rules. Fails with the first error of another attribute.
  virtual int setExtendedAttributes(const std::vector<ExtendedAttribute>& attributes) {
    return attributes.empty() ? err::kSuccess : err::kNotSupported;
  }
};

// True where File::setSize and File::setWrittenTime work, so that a file
// can be rewritten in place.
#ifdef _WIN32
inline constexpr bool kCanSetFileSize = false;
#else
inline constexpr bool kCanSetFileSize = true;
#endif

// An open folder: its listing and the operations on the names in it, which
// reach the same folder however its path changes meanwhile and however deep
// it lies. Names are single names in the folder, never paths. Every
// operation returns 0 or a Windows error number, as the FileSystem's do; the
// rules of the FileSystem's operations of the same name hold.
class Folder {
 public:
  virtual ~Folder() = default;

  // The folder's path, with a separator at its end: what names its files.
  virtual const std::string& path() const = 0;
  // What the folder is (stamp.volume and stamp.index tell it apart).
  virtual int info(FileInfo* out) = 0;

  // Lists the entries whose names match the wildcard mask, as
  // FileSystem::listFolder does for path() + mask.
  virtual int list(std::string_view mask, uint32_t attributeMask,
                   std::vector<FolderEntry>* out) = 0;
  // Opens the subfolder `name`; a link is not followed (fails with 3 or 1921).
  virtual int openFolder(const std::string& name, std::unique_ptr<Folder>* out) = 0;
  // Opens the folder that holds this one, to be named by `path`.
  virtual int openParent(const std::string& path, std::unique_ptr<Folder>* out) = 0;

  virtual int open(const std::string& name, unsigned access, unsigned share,
                   Disposition disposition, std::unique_ptr<File>* out) = 0;
  // What `name` is now; 2 when there is no such name.
  virtual int stat(const std::string& name, FileInfo* out) = 0;
  virtual int setAttributes(const std::string& name, uint32_t attributes) = 0;
  virtual int remove(const std::string& name) = 0;
  // Deletes a name that a run of this program made (a scratch name, an
  // aside name, a backup) whatever the attributes of the file, which keeps
  // them for its other names: a read-only file loses the name too. Sharing
  // is respected as by remove.
  virtual int removeOwn(const std::string& name) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // Puts `from` in the place of `to` in one atomic step. Where replacing a
  // name needs only the folder's write permission (POSIX), a read-only `to`
  // is replaced too; elsewhere (Windows) that fails with 5, and
  // kReplaceNeedsWritable is true.
  virtual int replace(const std::string& from, const std::string& to) = 0;
  // Swaps two names in one atomic step: each then leads to the file the
  // other led to. 50 where the file system cannot (Windows; on Linux, file
  // systems without RENAME_EXCHANGE, such as NFS), nothing changed.
  virtual int exchange(const std::string& a, const std::string& b) = 0;
  // Gives the file under `name` the free name `aside`, provided it is the
  // file `expected` tells of, unchanged (equal stamps); otherwise changes
  // nothing and fails with kNotTheSameFile. The file is held by its name
  // while it is looked at and moved, so that no file another program
  // renames into `name` meanwhile is moved instead. 50, nothing changed,
  // where a file cannot be held so (POSIX), or where the name, once free,
  // would lead to another file (under Wine, one whose name differs in case
  // alone).
  virtual int moveAside(const std::string& name, const std::string& aside,
                        const FileStamp& expected) = 0;
  virtual int hardLink(const std::string& existing, const std::string& link) = 0;
  // Forces the names made, renamed or removed in the folder onto the disk.
  // Does nothing where the system keeps them safe by itself.
  virtual int sync() = 0;

  // Counts this process among those at work in the folder, until the Folder
  // is released, so that no other process takes what it leaves there for
  // stale. True when no other process was at work in it: the folder is then
  // this process's alone until share() is called, and what runs before left
  // there is stale. False where the platform cannot tell (Windows).
  virtual bool claimAlone() = 0;
  // Ends claimAlone's hold, or, without it, waits for any other process's to
  // end; from then on the folder is shared with the other processes at work
  // in it, until the Folder is released.
  virtual void share() = 0;
};

// True where another program that holds a file open can keep its names from
// changing (Windows, with an open that does not share delete).
#ifdef _WIN32
inline constexpr bool kOpensHoldNames = true;
#else
inline constexpr bool kOpensHoldNames = false;
#endif

// True where a protected (read-only, hidden or system) file must have its
// attributes cleared before a Folder may replace or delete it.
#ifdef _WIN32
inline constexpr bool kReplaceNeedsWritable = true;
#else
inline constexpr bool kReplaceNeedsWritable = false;
#endif

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens path with the access and sharing given. A conflicting open of the
  // same file anywhere in this process fails with 32, as Windows would.
  // Opening a read-only file for writing, or creating over one that is
  // read-only, hidden or system, fails with 5. Where the system follows a
  // link that path names, the file it leads to is never written or emptied
  // (681), and read, its info() tells a link.
  virtual int open(const std::string& path, unsigned access, unsigned share,
                   Disposition disposition, std::unique_ptr<File>* out) = 0;

  // The attribute word of path (a link itself, not what it points to).
  virtual int getAttributes(const std::string& path, uint32_t* out) = 0;
  // Sets the attribute word. Clearing read-only gives the owner write
  // permission; setting it back restores the permission bits the file had.
  virtual int setAttributes(const std::string& path, uint32_t attributes) = 0;

  // Deletes a file (not a folder). Fails with 5 on a read-only file and with
  // 32 when an open in this process does not share delete. Like setAttributes,
  // rename, replace (its source) and hardLink (its existing file), it acts on
  // a link itself, or where the system would act on what the link leads to,
  // fails with 681.
  virtual int remove(const std::string& path) = 0;
  // Deletes a name that a run of this program made, as Folder::removeOwn
  // does: whatever the file's attributes, which the file keeps for its other
  // names. The default is remove.
  virtual int removeOwn(const std::string& path) { return remove(path); }
  // Renames; fails with 183 when `to` exists (never replaces).
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // Puts `from` in the place of `to` in one atomic step; `to` may exist.
  virtual int replace(const std::string& from, const std::string& to) = 0;
  // As Folder::exchange and Folder::moveAside, for two paths of one folder.
  virtual int exchange(const std::string& a, const std::string& b);
  virtual int moveAside(const std::string& path, const std::string& aside,
                        const FileStamp& expected);
  // Gives the file `existing` a second name; fails with 183 when it exists.
  virtual int hardLink(const std::string& existing, const std::string& link) = 0;
  // Gives `to` the permission bits (and, where the process may, the owner)
  // of `from`. Does nothing where files carry no such bits.
  virtual int copyPermissions(const std::string& from, const std::string& to) = 0;

  // True when path names a file, not a folder (a link counts as what it is).
  virtual bool fileExists(const std::string& path) = 0;
  // True when path names a folder; a link to a folder counts as one.
  virtual bool folderExists(const std::string& path) = 0;
  // True when path is an ordinary file: not a link, folder, pipe, socket or device.
  virtual bool isRegularFile(const std::string& path) = 0;
  // The stamp of the file path names (a link itself, not what it points to).
  virtual int fileStamp(const std::string& path, FileStamp* out) = 0;
  // What path is now, for Folder::stat: its attribute word, whether it is a
  // regular file, and its stamp (FileInfo::links is left at 1). The default
  // asks getAttributes, isRegularFile and fileStamp in turn, so that a
  // wrapper's faults reach it; a system that can look through one handle
  // does, so that a name another program replaces meanwhile fails rather
  // than reading as some other kind of entry.
  virtual int stat(const std::string& path, FileInfo* out);

  // Lists the entries of a folder whose names match the wildcard pattern
  // (folder + separator + mask), "." and ".." included, leaving out hidden,
  // system, volume and folder entries whose bits are not in attributeMask.
  // The entries come sorted by name in byte order; a pattern that matches
  // nothing gives 0 and no entries.
  virtual int listFolder(const std::string& pattern, uint32_t attributeMask,
                         std::vector<FolderEntry>* out) = 0;

  // As Folder::sync, for the folder at path.
  virtual int syncFolder(const std::string& path) = 0;

  virtual int currentFolder(std::string* out) = 0;
  virtual int setCurrentFolder(const std::string& path) = 0;
  // The absolute path of the folder at path, links followed, as the system
  // spells it. The current folder stays what it is, also when the process
  // could not go back to it (a folder it may not enter). The default goes
  // there and back.
  virtual int absoluteFolder(const std::string& path, std::string* out);

  // Opens the folder at path (a link to a folder is followed: path is the
  // user's), however long the path is. Its Folder::path() is path with a
  // separator added unless it ends in one. The default reaches the names
  // through this file system's path operations.
  virtual int openFolder(const std::string& path, std::unique_ptr<Folder>* out);
};

// The file system the program uses: the native one unless a test put another
// in its place.
FileSystem& fs();
// The real file system of this platform.
FileSystem& nativeFileSystem();
// Test seam: makes `replacement` what fs() returns; nullptr restores the native one.
void setFileSystem(FileSystem* replacement);

// Puts a listing in the order listFolder promises: by name, in byte order.
void sortListing(std::vector<FolderEntry>* entries);

// Standard input and output as Files (not owned: closing them does nothing).
// They can seek where the process was given a file rather than a pipe.
std::unique_ptr<File> standardInput();
std::unique_ptr<File> standardOutput();
// From now on a write to a pipe that nobody reads any more fails with 109
// (broken pipe), to be reported, rather than ending the process.
void reportBrokenPipes();

// The folder for temporary files: $TMPDIR or /tmp on POSIX, the system's
// temporary path on Windows.
std::string temporaryFolder();
// Makes a new, empty file in temporaryFolder(), open for reading and writing,
// that nobody else can open and that is gone once released, also when the
// process dies (POSIX: it has no name; Windows: it is deleted on close).
int createTemporaryFile(std::unique_ptr<File>* out);

// The error number of a failure that the C library reported in errno.
int errorFromCError(int errnoValue);

// The form of a file name that names compare by as the file system does:
// folded to lower case on Windows, the name itself on POSIX.
std::string fileNameKey(std::string_view name);

// path as the system spells what it names, for a path the user gave: on
// Windows absolute (see plainPath), the drive letter in upper case, and each
// step that exists spelled as its folder holds it (its case, its long name
// rather than a short 8.3 one), so that one file has one spelling however
// it was given; on POSIX path as it is.
std::string spelledAsStored(const std::string& path);

}  // namespace quorvin::platform
