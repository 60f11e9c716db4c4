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
inline constexpr int kDirNotEmpty = 145;
inline constexpr int kBusy = 170;
inline constexpr int kAlreadyExists = 183;
inline constexpr int kFilenameTooLong = 206;
inline constexpr int kFileTooLarge = 223;
inline constexpr int kNotADirectory = 267;
inline constexpr int kIoDevice = 1117;
inline constexpr int kTooManyLinks = 1142;
inline constexpr int kCantResolveFilename = 1921;  // a loop of symbolic links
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

// Access wanted by an open; combine with |.
enum Access : unsigned { kRead = 1, kWrite = 2 };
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
};

// One result of listing a folder: the name without folder, and the complete
// attribute word as the platform reports it.
struct FolderEntry {
  std::string name;
  uint32_t attributes = 0;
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
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens path with the access and sharing given. A conflicting open of the
  // same file anywhere in this process fails with 32, as Windows would.
  // Opening a read-only file for writing, or creating over one that is
  // read-only, hidden or system, fails with 5.
  virtual int open(const std::string& path, unsigned access, unsigned share,
                   Disposition disposition, std::unique_ptr<File>* out) = 0;

  // The attribute word of path (a link itself, not what it points to).
  virtual int getAttributes(const std::string& path, uint32_t* out) = 0;
  // Sets the attribute word. Clearing read-only gives the owner write
  // permission; setting it back restores the permission bits the file had.
  virtual int setAttributes(const std::string& path, uint32_t attributes) = 0;

  // Deletes a file (not a folder). Fails with 5 on a read-only file and with
  // 32 when an open in this process does not share delete.
  virtual int remove(const std::string& path) = 0;
  // Renames; fails with 183 when `to` exists (never replaces).
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // Puts `from` in the place of `to` in one atomic step; `to` may exist.
  virtual int replace(const std::string& from, const std::string& to) = 0;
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

  // Lists the entries of a folder whose names match the wildcard pattern
  // (folder + separator + mask), "." and ".." included, leaving out hidden,
  // system, volume and folder entries whose bits are not in attributeMask.
  // The entries come sorted by name in byte order; a pattern that matches
  // nothing gives 0 and no entries.
  virtual int listFolder(const std::string& pattern, uint32_t attributeMask,
                         std::vector<FolderEntry>* out) = 0;

  virtual int currentFolder(std::string* out) = 0;
  virtual int setCurrentFolder(const std::string& path) = 0;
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

// A short description of an error number in words, for messages.
std::string errorText(int code);

}  // namespace quorvin::platform
