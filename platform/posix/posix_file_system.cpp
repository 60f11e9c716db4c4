/*
 * Implements the FileSystem interface on POSIX calls, deriving attributes such as read-only and
 * hidden from permission bits, file types and leading dots. Opens register in the ShareTable under
 * the file's device and inode, and remove, rename and replace pass through the same table before
 * they touch a name. Failures come back as codes, mostly translated from errno, which has to be
 * read or saved before another call can change it. setAttributes also remembers earlier permission
 * bits, so that clearing read-only can bring them back.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/posix/error_numbers.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/share_table.h"

namespace quorvin::platform {
namespace {

using posix::errorFromErrno;
using posix::FileKey;
using posix::ShareTable;

// Device and inode name the file itself, so opens through two hard links meet under one key.
FileKey keyOf(const struct stat& st) {
  return FileKey{st.st_dev, st.st_ino};
}

// The last name of path, ignoring separators at its end.
std::string_view lastName(std::string_view path) {
  while (path.size() > 1 && path.back() == kSeparator) path.remove_suffix(1);
  return baseName(path);
}

bool hiddenName(std::string_view name) {
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

// Only the owner's write bit counts: 0444 and 0464 are both read-only, 0644 is not.
bool readOnlyMode(mode_t mode) {
  return !(mode & S_IWUSR);
}

// Links return before the permission test, as their own bits say nothing about the target. FIFOs,
// sockets and devices end up as kSystem. A regular file .cfg with mode 0444 gets kHidden,
// kReadOnly and kArchive.
uint32_t attributesOf(const struct stat& st, std::string_view name) {
  uint32_t a = hiddenName(name) ? attr::kHidden : 0;
  if (S_ISLNK(st.st_mode)) return a | attr::kReparsePoint;
  if (readOnlyMode(st.st_mode)) a |= attr::kReadOnly;
  if (S_ISDIR(st.st_mode)) return a | attr::kDirectory;
  if (S_ISREG(st.st_mode)) return a | attr::kArchive;
  return a | attr::kSystem;
}

int lstatPath(const std::string& path, struct stat* st) {
  if (::lstat(path.c_str(), st) != 0) return errorFromErrno(errno, path);
  return err::kSuccess;
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == kSeparator) return path;
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return path;
  return joinPath(buf, path);
}

// Holds its place in the sharing table while it is open.
class PosixFile : public posix::FdFile {
 public:
  PosixFile(int fd, FileKey key, uint64_t ticket) : FdFile(fd), key_(key), ticket_(ticket) {}
  ~PosixFile() override {
    if (isOpen()) ShareTable::instance().release(key_, ticket_);
  }
  int close() override {
    // The ticket goes back while the descriptor still pins the inode. After the close, the inode
    // number of an unlinked file could belong to a new file with the same key.
    if (isOpen()) ShareTable::instance().release(key_, ticket_);
    return FdFile::close();
  }

 private:
  FileKey key_;
  uint64_t ticket_;
};

class PosixFileSystem : public FileSystem {
 public:
  // Checks the name first for kCreateAlways, then opens it, checks what was really opened, and
  // takes a sharing ticket. Contents are cut last, so a refusal at an earlier step leaves them as
  // they were. *out is null after a failure.
  int open(const std::string& path, unsigned access, unsigned share, Disposition disposition,
           std::unique_ptr<File>* out) override {
    out->reset();
    // A FIFO must not block the open. A file made by this open is a regular
    // file, which needs no such care.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if ((access & kRead) && (access & kWrite)) {
      flags |= O_RDWR;
    } else if (access & kWrite) {
      flags |= O_WRONLY;
    } else {
      flags |= O_RDONLY;
    }
    bool existed = false;
    struct stat st;
    if (disposition == Disposition::kCreateAlways) {
      // Everything that can refuse the create is checked before anything is cut.
      if (::lstat(path.c_str(), &st) == 0) {
        existed = true;
        if (S_ISDIR(st.st_mode)) return err::kAccessDenied;
        if (!S_ISLNK(st.st_mode)) {
          if (!S_ISREG(st.st_mode) || readOnlyMode(st.st_mode) || hiddenName(lastName(path)))
            return err::kAccessDenied;
          // This only asks; the place is taken by acquire below, which can still refuse if another
          // open came in between.
          if (!ShareTable::instance().admits(keyOf(st), access, share))
            return err::kSharingViolation;
        }
        // Without O_EXCL the existing file is opened. A link skipped the checks above, but
        // O_NOFOLLOW makes the open fail on it.
        flags |= O_CREAT | O_NOFOLLOW;
      } else if (errno == ENOENT) {
        // O_EXCL makes the open fail if someone creates the name after the lstat, rather than
        // opening a file that went through none of the checks above.
        flags = (flags & ~O_NONBLOCK) | O_CREAT | O_EXCL | O_NOFOLLOW;
      } else {
        return errorFromErrno(errno, path);
      }
    } else if (disposition == Disposition::kCreateNew) {
      flags = (flags & ~O_NONBLOCK) | O_CREAT | O_EXCL | O_NOFOLLOW;
    }

    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return errorFromErrno(errno, path);
    auto fail = [fd](int code) {
      ::close(fd);
      return code;
    };
    // st is read again from the descriptor, because the name may lead to another file by now.
    if (::fstat(fd, &st) != 0) return fail(errorFromErrno(errno, path));
    if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) return fail(err::kAccessDenied);
    // Root may open a 0444 file for writing, so the kernel's own permission check is not enough
    // here.
    if ((access & kWrite) && readOnlyMode(st.st_mode)) return fail(err::kAccessDenied);
    if (existed && hiddenName(lastName(path))) return fail(err::kAccessDenied);
    // F_SETFL changes only the status flags, and the only one set here is O_NONBLOCK.
    if (flags & O_NONBLOCK) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    FileKey key = keyOf(st);
    uint64_t ticket = ShareTable::instance().acquire(key, access, share);
    if (ticket == 0) return fail(err::kSharingViolation);
    auto file = std::make_unique<PosixFile>(fd, key, ticket);
    // O_TRUNC in the open would have emptied the file before acquire could refuse. A file that is
    // already empty needs no cut.
    if (disposition == Disposition::kCreateAlways && st.st_size > 0) {
      while (::ftruncate(fd, 0) != 0) {
        if (errno != EINTR) return errorFromErrno(errno, path);  // file releases itself
      }
    }
    *out = std::move(file);
    return err::kSuccess;
  }

  int getAttributes(const std::string& path, uint32_t* out) override {
    struct stat st;
    if (int rc = lstatPath(path, &st)) {
      *out = attr::kInvalid;
      return rc;
    }
    *out = attributesOf(st, lastName(path));
    return err::kSuccess;
  }

  // Only kReadOnly has an effect. Setting it on a 0664 file gives 0444 and saves 0664; clearing it
  // restores 0664 and drops the entry. With nothing saved, clearing it on 0444 gives 0644.
  int setAttributes(const std::string& path, uint32_t attributes) override {
    struct stat st;
    if (int rc = lstatPath(path, &st)) return rc;
    if (S_ISLNK(st.st_mode)) return err::kSuccess;  // a link carries no permission bits
    bool wantReadOnly = attributes & attr::kReadOnly;
    mode_t current = st.st_mode & 07777;
    std::string key = absolutePath(path);
    // Held across the chmod too, so that two calls cannot mix up the saved bits and the bits on
    // disk.
    std::lock_guard lock(savedModesMutex_);
    auto saved = savedModes_.find(key);
    mode_t target;
    // Saved bits serve only if they have the wanted state; a saved writable mode is no answer to a
    // request for read-only.
    if (saved != savedModes_.end() && readOnlyMode(saved->second) == wantReadOnly) {
      target = saved->second;
    } else if (wantReadOnly) {
      target = current & ~mode_t(0222);
    } else {
      target = current | S_IWUSR;
    }
    if (target != current && ::chmod(path.c_str(), target) != 0) {
      return errorFromErrno(errno, path);
    }
    // An existing entry is never overwritten: a second request for read-only finds 0444, and
    // saving that would lose the first mode.
    if (saved != savedModes_.end()) {
      if (target == saved->second) savedModes_.erase(saved);
    } else if (target != current) {
      savedModes_.emplace(key, current);
    }
    return err::kSuccess;
  }

  int remove(const std::string& path) override {
    struct stat st;
    if (int rc = lstatPath(path, &st)) return rc;
    if (S_ISDIR(st.st_mode)) return err::kAccessDenied;
    // unlink asks for write permission on the folder, not on the file, so a read-only file has to
    // be refused here.
    if (!S_ISLNK(st.st_mode) && readOnlyMode(st.st_mode)) return err::kAccessDenied;
    return ShareTable::instance().whenDeletable({keyOf(st)}, [&] {
      return ::unlink(path.c_str()) == 0 ? err::kSuccess : errorFromErrno(errno, path);
    });
  }

  int rename(const std::string& from, const std::string& to) override {
    struct stat st;
    if (int rc = lstatPath(from, &st)) return rc;
    return ShareTable::instance().whenDeletable({keyOf(st)}, [&] {
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return err::kSuccess;
      // EINVAL and ENOSYS can mean that the file system or the kernel lacks the no-replace flag.
      // Other errors, such as EEXIST, are final.
      if (errno != EINVAL && errno != ENOSYS) return errorFromErrno(errno, to);
      // The file system cannot refuse to replace by itself.
      if (!S_ISDIR(st.st_mode)) {
        // link fails if the new name exists, so test and creation are one step. Both names exist
        // until the unlink below.
        if (::link(from.c_str(), to.c_str()) != 0) return errorFromErrno(errno, to);
        if (::unlink(from.c_str()) != 0) {
          // Taking the new name back overwrites errno, so the reason for the failure is kept
          // first.
          int e = errno;
          ::unlink(to.c_str());
          return errorFromErrno(e, from);
        }
        return err::kSuccess;
      }
      // Folders cannot be hard linked, so for them the target is looked up before the rename.
      struct stat target;
      if (::lstat(to.c_str(), &target) == 0) return err::kAlreadyExists;
      return ::rename(from.c_str(), to.c_str()) == 0 ? err::kSuccess : errorFromErrno(errno, to);
    });
  }

  int replace(const std::string& from, const std::string& to) override {
    struct stat st;
    if (int rc = lstatPath(from, &st)) return rc;
    std::vector<FileKey> keys{keyOf(st)};
    struct stat target;
    // A target that is missing adds no key, and the rename then simply moves the file. An existing
    // one loses its name, so its key has to be cleared as well.
    if (::lstat(to.c_str(), &target) == 0) {
      if (S_ISDIR(target.st_mode)) return err::kAccessDenied;
      if (!S_ISLNK(target.st_mode) && readOnlyMode(target.st_mode)) return err::kAccessDenied;
      keys.push_back(keyOf(target));
    }
    return ShareTable::instance().whenDeletable(keys, [&] {
      return ::rename(from.c_str(), to.c_str()) == 0 ? err::kSuccess : errorFromErrno(errno, to);
    });
  }

  // link(2) refuses folders itself; what `existing` is needs asking only
  // to tell why it failed.
  int hardLink(const std::string& existing, const std::string& link) override {
    if (::link(existing.c_str(), link.c_str()) == 0) return err::kSuccess;
    const int e = errno;
    struct stat st;
    // A problem with the source is reported against the source; otherwise the saved link error is
    // reported against the new name.
    if (int rc = lstatPath(existing, &st)) return rc;
    if (S_ISDIR(st.st_mode)) return err::kAccessDenied;
    if (e == EPERM || e == EOPNOTSUPP) return err::kNotSupported;
    return errorFromErrno(e, link);
  }

  // Changes only what differs: a fresh file usually has the owner and the
  // bits already, and each change dirties the inode.
  int copyPermissions(const std::string& from, const std::string& to) override {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return errorFromErrno(errno, from);
    struct stat now;
    if (::stat(to.c_str(), &now) != 0) return errorFromErrno(errno, to);
    // Owner first: chown clears set-id bits that chmod then puts back.
    bool chowned = false;
    if (now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
      if (::chown(to.c_str(), st.st_uid, st.st_gid) == 0) {
        // An ordinary user may not give files away, so EPERM is accepted and the bits are still
        // copied.
        chowned = true;
      } else if (errno != EPERM) {
        return errorFromErrno(errno, to);
      }
    }
    // The mode in now dates from before the chown. If both files had 04755, it still looks equal
    // although the chown may have left 0755, so a chown always brings a chmod.
    if ((chowned || (now.st_mode & 07777) != (st.st_mode & 07777)) &&
        ::chmod(to.c_str(), st.st_mode & 07777) != 0)
      return errorFromErrno(errno, to);
    return err::kSuccess;
  }

  // Does not follow links: a dangling link exists, and a link to a folder counts here as well as
  // in folderExists.
  bool fileExists(const std::string& path) override {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  // Follows links: a link to a folder can be entered like the folder.
  bool folderExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool isRegularFile(const std::string& path) override {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  int fileStamp(const std::string& path, FileStamp* out) override {
    struct stat st;
    if (int rc = lstatPath(path, &st)) return rc;
    out->size = st.st_size;
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. For a link, the stamp is that of
    // the link itself.
    out->written = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out->volume = st.st_dev;
    out->index = st.st_ino;
    return err::kSuccess;
  }

  int listFolder(const std::string& pattern, uint32_t attributeMask,
                 std::vector<FolderEntry>* out) override {
    out->clear();
    size_t sep = pattern.rfind(kSeparator);
    std::string folder = sep == std::string::npos ? "." : pattern.substr(0, sep == 0 ? 1 : sep);
    std::string_view mask = sep == std::string::npos ? std::string_view(pattern)
                                                     : std::string_view(pattern).substr(sep + 1);
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return errno == ENOENT ? err::kPathNotFound : errorFromErrno(errno, folder);
    // On success dir owns dfd, and closedir closes it; only a failure leaves it to be closed by
    // hand. Until then fstatat can go on using it.
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
      int e = errno;
      ::close(dfd);
      return errorFromErrno(e, folder);
    }
    const uint32_t filtered = attr::kHidden | attr::kSystem | attr::kVolumeLabel | attr::kDirectory;
    int rc = err::kSuccess;
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart.
      errno = 0;
      struct dirent* d = ::readdir(dir);
      if (!d) {
        if (errno != 0) rc = errorFromErrno(errno, folder);
        break;
      }
      std::string_view name = d->d_name;
      if (!wildcardMatch(mask, name)) continue;
      struct stat st;
      if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      uint32_t a = attributesOf(st, name);
      // An entry is left out if it has a filtered attribute that the caller did not ask for: a
      // hidden folder needs both kHidden and kDirectory in the mask. Read-only, archive and link
      // attributes never exclude. "." and ".." are treated like other folders.
      if ((a & filtered) & ~attributeMask) continue;
      out->push_back(FolderEntry{std::string(name), a});
    }
    ::closedir(dir);
    if (rc != err::kSuccess) {
      // A read error drops the entries found so far, so a partial list is not taken for a full
      // one.
      out->clear();
      return rc;
    }
    sortListing(out);
    return err::kSuccess;
  }

  int currentFolder(std::string* out) override {
    std::string buf(4096, '\0');
    // ERANGE means the path did not fit, so the buffer doubles from 4096 to 8192 and so on. On
    // success it is cut to the length of the C string.
    for (;;) {
      if (::getcwd(buf.data(), buf.size())) {
        buf.resize(std::char_traits<char>::length(buf.data()));
        *out = std::move(buf);
        return err::kSuccess;
      }
      if (errno != ERANGE) return errorFromErrno(errno);
      buf.resize(buf.size() * 2);
    }
  }

  int setCurrentFolder(const std::string& path) override {
    if (::chdir(path.c_str()) == 0) return err::kSuccess;
    if (errno == ENOENT) return err::kPathNotFound;  // a folder is what was asked for
    return errorFromErrno(errno, path);
  }

 private:
  // The permission bits files had before setAttributes first changed them.
  std::mutex savedModesMutex_;
  // Keyed by absolute path, so a later change of the current folder does not hide an entry. Kept
  // only in memory, so it ends with the process.
  std::map<std::string, mode_t> savedModes_;
};

}  // namespace

FileSystem& nativeFileSystem() {
  static PosixFileSystem* native = new PosixFileSystem;  // usable during static destruction
  return *native;
}

}  // namespace quorvin::platform
