#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/posix/error_numbers.h"
#include "platform/posix/fd_io.h"
#include "platform/posix/share_table.h"
#include "platform/wildcard.h"

namespace quorvin::platform {
namespace {

using posix::errorFromErrno;
using posix::FileKey;
using posix::ShareTable;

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

bool readOnlyMode(mode_t mode) {
  return !(mode & S_IWUSR);
}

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

// renameat2(RENAME_EXCHANGE) of two names of the folder dirfd, as
// Folder::exchange promises; keys are the two files, error turns an errno
// into the number to give.
template <typename ErrorOf>
int exchangeIn(int dirfd, const std::string& a, const std::string& b, const ErrorOf& error) {
  const auto swap = [&] {
    if (::renameat2(dirfd, a.c_str(), dirfd, b.c_str(), RENAME_EXCHANGE) == 0) return err::kSuccess;
    // The file system, or a kernel before 3.15, cannot swap names.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return err::kNotSupported;
    return error(errno);
  };
  int swapped = 0;
  if (ShareTable::instance().whenNothingHeld(swap, &swapped)) return swapped;
  struct stat first;
  struct stat second;
  if (::fstatat(dirfd, a.c_str(), &first, AT_SYMLINK_NOFOLLOW) != 0) return error(errno);
  if (::fstatat(dirfd, b.c_str(), &second, AT_SYMLINK_NOFOLLOW) != 0) return error(errno);
  return ShareTable::instance().whenDeletable({keyOf(first), keyOf(second)}, swap);
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == kSeparator) return path;
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return path;
  return joinPath(buf, path);
}

FileInfo infoOf(const struct stat& st, std::string_view name) {
  FileInfo info;
  info.attributes = attributesOf(st, name);
  info.regular = S_ISREG(st.st_mode);
  info.stamp.size = st.st_size;
  info.stamp.written = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.stamp.volume = st.st_dev;
  info.stamp.index = st.st_ino;
  info.links = static_cast<uint32_t>(st.st_nlink);
  info.hasOwner = true;
  info.mode = st.st_mode & 07777;
  info.owner = st.st_uid;
  info.group = st.st_gid;
  return info;
}

// The files this process has claimed, each through a duplicate of one
// descriptor that holds the flock, so that the claim outlives the File and
// the claims of one process never conflict.
class ClaimTable {
 public:
  static ClaimTable& instance() {
    static ClaimTable* table = new ClaimTable;  // usable during static destruction
    return *table;
  }

  int claim(int fd, FileKey key, std::unique_ptr<FileClaim>* out);
  void release(FileKey key) {
    int fd = -1;
    {
      std::lock_guard lock(mutex_);
      auto it = claims_.find(key);
      if (it == claims_.end() || --it->second.count > 0) return;
      fd = it->second.fd;
      claims_.erase(it);
    }
    // The last close of a file without names frees its blocks: no one waits on that.
    ::close(fd);
  }

 private:
  struct Held {
    int fd;
    int count;
  };
  std::mutex mutex_;
  std::map<FileKey, Held> claims_;
};

class PosixClaim : public FileClaim {
 public:
  explicit PosixClaim(FileKey key) : key_(key) {}
  ~PosixClaim() override { ClaimTable::instance().release(key_); }

 private:
  FileKey key_;
};

int ClaimTable::claim(int fd, FileKey key, std::unique_ptr<FileClaim>* out) {
  out->reset();
  auto share = [&] {
    std::lock_guard lock(mutex_);
    auto it = claims_.find(key);
    if (it == claims_.end()) return false;
    ++it->second.count;
    return true;
  };
  if (share()) {
    *out = std::make_unique<PosixClaim>(key);
    return err::kSuccess;
  }
  // The system calls go without the table's lock, so that claims of other
  // files do not wait on them. A claim this process just let go of can make
  // the flock fail where the table no longer shows it: a second try settles it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return errorFromErrno(errno);
    int rc;
    while ((rc = ::flock(held, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0) {
      std::lock_guard lock(mutex_);
      claims_.emplace(key, Held{held, 1});
      *out = std::make_unique<PosixClaim>(key);
      return err::kSuccess;
    }
    const int e = errno;
    ::close(held);
    // NFS emulates flock with locks that a file opened for reading cannot take.
    if (e != EWOULDBLOCK) return err::kNotSupported;
    if (share()) {
      *out = std::make_unique<PosixClaim>(key);
      return err::kSuccess;
    }
  }
  return err::kSharingViolation;
}

// The names of fd's extended attributes, each ended by a NUL, as flistxattr
// gives them; empty where the file system keeps none.
int attributeNames(int fd, std::string* out) {
  out->clear();
  for (;;) {
    const ssize_t n = ::flistxattr(fd, nullptr, 0);
    if (n < 0) return errno == ENOTSUP || errno == ENOSYS ? err::kSuccess : errorFromErrno(errno);
    if (n == 0) return err::kSuccess;
    out->resize(static_cast<size_t>(n));
    const ssize_t got = ::flistxattr(fd, out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<size_t>(got));
      return err::kSuccess;
    }
    if (errno != ERANGE) return errorFromErrno(errno);  // ERANGE: grown meanwhile
  }
}

template <typename Visit>
void eachName(const std::string& names, const Visit& visit) {
  for (size_t at = 0; at < names.size();) {
    const size_t end = names.find('\0', at);
    const std::string_view name(names.data() + at,
                                (end == std::string::npos ? names.size() : end) - at);
    if (!name.empty()) visit(std::string(name));
    at = end == std::string::npos ? names.size() : end + 1;
  }
}

bool isSecurityLabel(std::string_view name) {
  return name.starts_with("security.");
}

int readAttributes(int fd, std::vector<ExtendedAttribute>* out) {
  out->clear();
  std::string names;
  if (int rc = attributeNames(fd, &names)) return rc;
  int rc = err::kSuccess;
  eachName(names, [&](std::string name) {
    if (rc != err::kSuccess) return;
    std::string value;
    for (;;) {
      const ssize_t n = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      if (n < 0) {
        if (errno != ENODATA) rc = errorFromErrno(errno);  // ENODATA: removed meanwhile
        return;
      }
      value.resize(static_cast<size_t>(n));
      const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<size_t>(got));
        break;
      }
      if (errno == ENODATA) return;
      if (errno != ERANGE) {
        rc = errorFromErrno(errno);
        return;
      }
    }
    out->push_back(ExtendedAttribute{std::move(name), std::move(value)});
  });
  return rc;
}

int writeAttributes(int fd, const std::vector<ExtendedAttribute>& want) {
  // What the file got from its folder (a default ACL) goes unless wanted.
  std::string names;
  if (int rc = attributeNames(fd, &names)) return rc;
  int rc = err::kSuccess;
  eachName(names, [&](const std::string& name) {
    if (rc != err::kSuccess || isSecurityLabel(name)) return;
    const bool wanted = std::any_of(want.begin(), want.end(),
                                    [&](const ExtendedAttribute& a) { return a.name == name; });
    if (!wanted && ::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA)
      rc = errorFromErrno(errno);
  });
  if (rc != err::kSuccess) return rc;
  for (const ExtendedAttribute& a : want) {
    if (::fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) == 0) continue;
    if (isSecurityLabel(a.name)) continue;
    return errorFromErrno(errno);
  }
  return err::kSuccess;
}

// Holds its place in the sharing table while it is open, and what fstat told
// when it was opened.
class PosixFile : public posix::FdFile {
 public:
  PosixFile(int fd, FileKey key, uint64_t ticket, const struct stat& st)
      : FdFile(fd), key_(key), ticket_(ticket), st_(st) {}
  ~PosixFile() override {
    if (isOpen()) ShareTable::instance().release(key_, ticket_);
  }
  int close() override {
    if (isOpen()) ShareTable::instance().release(key_, ticket_);
    return FdFile::close();
  }

  int info(FileInfo* out) override {
    if (!isOpen()) return err::kInvalidHandle;
    *out = infoOf(st_, {});
    return err::kSuccess;
  }

  int setOwner(const FileInfo& like) override {
    if (!isOpen()) return err::kInvalidHandle;
    if (!like.hasOwner || (st_.st_uid == like.owner && st_.st_gid == like.group))
      return err::kSuccess;
    if (::fchown(fd(), like.owner, like.group) != 0) return errorFromErrno(errno);
    // chown may clear set-id bits: what the bits are now decides setPermissions.
    if (::fstat(fd(), &st_) != 0) return errorFromErrno(errno);
    return err::kSuccess;
  }

  int setPermissions(const FileInfo& like) override {
    if (!isOpen()) return err::kInvalidHandle;
    const mode_t want = like.mode & 07777;
    if (!like.hasOwner || (st_.st_mode & 07777) == want) return err::kSuccess;
    if (::fchmod(fd(), want) != 0) return errorFromErrno(errno);
    st_.st_mode = (st_.st_mode & ~mode_t(07777)) | want;
    return err::kSuccess;
  }

  int claim(std::unique_ptr<FileClaim>* out) override {
    out->reset();
    if (!isOpen()) return err::kInvalidHandle;
    return ClaimTable::instance().claim(fd(), key_, out);
  }

  int setSize(int64_t size) override {
    if (!isOpen()) return err::kInvalidHandle;
    if (size < 0) return err::kInvalidParameter;
    while (::ftruncate(fd(), static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return errorFromErrno(errno);
    }
    st_.st_size = static_cast<off_t>(size);
    return err::kSuccess;
  }

  int setWrittenTime(int64_t written) override {
    if (!isOpen()) return err::kInvalidHandle;
    const int64_t kBillion = 1000000000;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(written / kBillion - (written % kBillion < 0));
    times[1].tv_nsec = static_cast<long>((written % kBillion + kBillion) % kBillion);
    if (::futimens(fd(), times) != 0) return errorFromErrno(errno);
    st_.st_mtim = times[1];
    return err::kSuccess;
  }

  int extendedAttributes(std::vector<ExtendedAttribute>* out) override {
    out->clear();
    if (!isOpen()) return err::kInvalidHandle;
    return readAttributes(fd(), out);
  }

  int setExtendedAttributes(const std::vector<ExtendedAttribute>& attributes) override {
    if (!isOpen()) return err::kInvalidHandle;
    return writeAttributes(fd(), attributes);
  }

 private:
  FileKey key_;
  uint64_t ticket_;
  struct stat st_;
};

// Opens `name` relative to the folder dirfd (AT_FDCWD: the current folder)
// as FileSystem::open promises. error turns an errno into the number to give.
template <typename ErrorOf>
int openIn(int dirfd, const std::string& name, unsigned access, unsigned share,
           Disposition disposition, std::unique_ptr<File>* out, const ErrorOf& error) {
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
  const bool hidden = hiddenName(lastName(name));
  if (disposition == Disposition::kCreateAlways) {
    // Everything that can refuse the create is checked before anything is cut.
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      existed = true;
      if (S_ISDIR(st.st_mode)) return err::kAccessDenied;
      if (!S_ISLNK(st.st_mode)) {
        if (!S_ISREG(st.st_mode) || readOnlyMode(st.st_mode) || hidden) return err::kAccessDenied;
        if (!ShareTable::instance().admits(keyOf(st), access, share)) return err::kSharingViolation;
      }
      flags |= O_CREAT | O_NOFOLLOW;
    } else if (errno == ENOENT) {
      flags = (flags & ~O_NONBLOCK) | O_CREAT | O_EXCL | O_NOFOLLOW;
    } else {
      return error(errno);
    }
  } else if (disposition == Disposition::kCreateNew) {
    flags = (flags & ~O_NONBLOCK) | O_CREAT | O_EXCL | O_NOFOLLOW;
  }

  int fd = ::openat(dirfd, name.c_str(), flags, 0666);
  if (fd < 0) {
    // Made by another program since the look: create-always opens it now,
    // as Windows would have.
    if (errno == EEXIST && disposition == Disposition::kCreateAlways && !existed)
      return openIn(dirfd, name, access, share, disposition, out, error);
    return error(errno);
  }
  auto fail = [fd](int code) {
    ::close(fd);
    return code;
  };
  if (::fstat(fd, &st) != 0) return fail(error(errno));
  if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) return fail(err::kAccessDenied);
  if ((access & kWrite) && readOnlyMode(st.st_mode)) return fail(err::kAccessDenied);
  if (existed && hidden) return fail(err::kAccessDenied);
  // F_SETFL changes only the status flags, and the only one set here is O_NONBLOCK.
  if (flags & O_NONBLOCK) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  FileKey key = keyOf(st);
  uint64_t ticket = ShareTable::instance().acquire(key, access, share);
  if (ticket == 0) return fail(err::kSharingViolation);
  auto file = std::make_unique<PosixFile>(fd, key, ticket, st);
  if (disposition == Disposition::kCreateAlways && st.st_size > 0) {
    while (::ftruncate(fd, 0) != 0) {
      if (errno != EINTR) return error(errno);  // file releases itself
    }
  }
  *out = std::move(file);
  return err::kSuccess;
}

// The permission bits files had before setAttributes first changed them, by
// absolute path.
class SavedModes {
 public:
  // Sets the read-only state of the file fd (st is what it is now).
  int set(int fd, const struct stat& st, const std::string& key, bool wantReadOnly) {
    mode_t current = st.st_mode & 07777;
    std::lock_guard lock(mutex_);
    auto saved = modes_.find(key);
    mode_t target;
    if (saved != modes_.end() && readOnlyMode(saved->second) == wantReadOnly) {
      target = saved->second;
    } else if (wantReadOnly) {
      target = current & ~mode_t(0222);
    } else {
      target = current | S_IWUSR;
    }
    if (target != current && ::fchmod(fd, target) != 0) return errno;
    if (saved != modes_.end()) {
      if (target == saved->second) modes_.erase(saved);
    } else if (target != current) {
      modes_.emplace(key, current);
    }
    return 0;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, mode_t> modes_;
};

SavedModes& savedModes() {
  static SavedModes* modes = new SavedModes;  // usable during static destruction
  return *modes;
}

// Sets the read-only state of name in dirfd through a descriptor of the file
// itself, so that a link put in its place meanwhile is never followed.
template <typename ErrorOf>
int setReadOnlyIn(int dirfd, const std::string& name, const std::string& key, bool wantReadOnly,
                  const ErrorOf& error) {
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat st;
    // A link carries no permission bits of its own.
    if (e == ELOOP && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      return err::kSuccess;
    return error(e);
  }
  struct stat st;
  int rc = ::fstat(fd, &st) == 0 ? savedModes().set(fd, st, key, wantReadOnly) : errno;
  ::close(fd);
  return rc == 0 ? err::kSuccess : error(rc);
}

// A folder held by a descriptor; every name is reached relative to it.
// Reads the entries of dir (open on the folder dfd) that match mask and
// are not left out by attributeMask into out, sorted, and closes dir; path
// names the folder in a failure's number.
int readListing(DIR* dir, int dfd, std::string_view mask, uint32_t attributeMask,
                std::string_view path, std::vector<FolderEntry>* out) {
  const uint32_t filtered = attr::kHidden | attr::kSystem | attr::kVolumeLabel | attr::kDirectory;
  int rc = err::kSuccess;
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) rc = errorFromErrno(errno, path);
      break;
    }
    std::string_view name = d->d_name;
    if (!wildcardMatch(mask, name)) continue;
    struct stat st;
    if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    uint32_t a = attributesOf(st, name);
    if ((a & filtered) & ~attributeMask) continue;
    out->push_back(FolderEntry{std::string(name), a});
  }
  ::closedir(dir);
  if (rc != err::kSuccess) {
    out->clear();
    return rc;
  }
  sortListing(out);
  return err::kSuccess;
}

class PosixFolder : public Folder {
 public:
  PosixFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFolder() override { ::close(fd_); }
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;

  const std::string& path() const override { return path_; }

  int info(FileInfo* out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errorFromErrno(errno);
    *out = infoOf(st, lastName(path_));
    return err::kSuccess;
  }

  int list(std::string_view mask, uint32_t attributeMask, std::vector<FolderEntry>* out) override {
    out->clear();
    std::lock_guard lock(listing_);
    const int dfd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (dfd < 0) return errorFromErrno(errno);
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
      const int e = errno;
      ::close(dfd);
      return errorFromErrno(e);
    }
    // The duplicate shares the offset that an earlier listing moved.
    ::rewinddir(dir);
    return readListing(dir, fd_, mask, attributeMask, {}, out);
  }

  int openFolder(const std::string& name, std::unique_ptr<Folder>* out) override {
    return openSub(name, path_ + name + kSeparator, O_NOFOLLOW, out);
  }

  int openParent(const std::string& path, std::unique_ptr<Folder>* out) override {
    return openSub("..", withTrailingSeparator(path), 0, out);
  }

  int open(const std::string& name, unsigned access, unsigned share, Disposition disposition,
           std::unique_ptr<File>* out) override {
    return openIn(fd_, name, access, share, disposition, out, errorHere);
  }

  int stat(const std::string& name, FileInfo* out) override {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errorHere(errno);
    *out = infoOf(st, name);
    return err::kSuccess;
  }

  int setAttributes(const std::string& name, uint32_t attributes) override {
    return setReadOnlyIn(fd_, name, keyOf(name), attributes & attr::kReadOnly, errorHere);
  }

  int remove(const std::string& name) override { return unlinkName(name, true); }
  int removeOwn(const std::string& name) override { return unlinkName(name, false); }

  int rename(const std::string& from, const std::string& to) override {
    int renamed = 0;
    if (ShareTable::instance().whenNothingHeld(
            [&] {
              return ::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0
                         ? err::kSuccess
                         : err::kNotSupported;
            },
            &renamed) &&
        renamed == err::kSuccess)
      return renamed;
    struct stat st;
    if (::fstatat(fd_, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errorHere(errno);
    return ShareTable::instance().whenDeletable({keyOf(st)}, [&] {
      if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0)
        return err::kSuccess;
      if (errno != EINVAL && errno != ENOSYS) return errorHere(errno);
      // The file system cannot refuse to replace by itself.
      if (!S_ISDIR(st.st_mode)) {
        if (::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) != 0) return errorHere(errno);
        if (::unlinkat(fd_, from.c_str(), 0) != 0) {
          int e = errno;
          ::unlinkat(fd_, to.c_str(), 0);
          return errorHere(e);
        }
        return err::kSuccess;
      }
      struct stat target;
      if (::fstatat(fd_, to.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) return err::kAlreadyExists;
      return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? err::kSuccess : errorHere(errno);
    });
  }

  // Replacing a name needs only the folder's write permission: a read-only
  // target is replaced like any other.
  int replace(const std::string& from, const std::string& to) override {
    struct stat st;
    if (::fstatat(fd_, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errorHere(errno);
    std::vector<FileKey> keys{keyOf(st)};
    struct stat target;
    if (::fstatat(fd_, to.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(target.st_mode)) return err::kAccessDenied;
      keys.push_back(keyOf(target));
    }
    return ShareTable::instance().whenDeletable(keys, [&] {
      return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? err::kSuccess : errorHere(errno);
    });
  }

  int exchange(const std::string& a, const std::string& b) override {
    return exchangeIn(fd_, a, b, errorHere);
  }

  // Nothing holds a name against other processes here.
  int moveAside(const std::string&, const std::string&, const FileStamp&) override {
    return err::kNotSupported;
  }

  int sync() override {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return errorFromErrno(errno);
    }
    return err::kSuccess;
  }

  int hardLink(const std::string& existing, const std::string& link) override {
    if (::linkat(fd_, existing.c_str(), fd_, link.c_str(), 0) == 0) return err::kSuccess;
    const int e = errno;
    struct stat st;
    if (::fstatat(fd_, existing.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errorHere(errno);
    if (S_ISDIR(st.st_mode)) return err::kAccessDenied;
    if (e == EPERM || e == EOPNOTSUPP) return err::kNotSupported;
    return errorHere(e);
  }

  // flock on the folder itself. Where it cannot be had (NFS emulates flock
  // with locks a folder cannot take), the folder never counts as alone.
  bool claimAlone() override {
    int rc;
    while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return rc == 0;
  }

  void share() override {
    while (::flock(fd_, LOCK_SH) != 0 && errno == EINTR) {
    }
  }

 private:
  // Within an open folder a missing name is a missing file: the folder is there.
  static int errorHere(int e) { return e == ENOENT ? err::kFileNotFound : errorFromErrno(e); }

  std::string keyOf(const std::string& name) const { return absolutePath(path_ + name); }
  static FileKey keyOf(const struct stat& st) { return FileKey{st.st_dev, st.st_ino}; }

  int openSub(const char* name, std::string path, int extra, std::unique_ptr<Folder>* out) {
    out->reset();
    int fd = ::openat(fd_, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra);
    if (fd < 0) return errno == ENOENT ? err::kPathNotFound : errorFromErrno(errno);
    *out = std::make_unique<PosixFolder>(fd, std::move(path));
    return err::kSuccess;
  }
  int openSub(const std::string& name, std::string path, int extra, std::unique_ptr<Folder>* out) {
    return openSub(name.c_str(), std::move(path), extra, out);
  }

  int unlinkName(const std::string& name, bool readOnlyRule) {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errorHere(errno);
    if (S_ISDIR(st.st_mode)) return err::kAccessDenied;
    if (readOnlyRule && !S_ISLNK(st.st_mode) && readOnlyMode(st.st_mode)) return err::kAccessDenied;
    return ShareTable::instance().whenDeletable({keyOf(st)}, [&] {
      return ::unlinkat(fd_, name.c_str(), 0) == 0 ? err::kSuccess : errorHere(errno);
    });
  }

  int fd_;
  std::string path_;
  std::mutex listing_;
};

// Opens the folder at path, as open(2) would, also where path is longer
// than one system call takes: then a piece at a time, each piece taken from
// the folder the one before it opened. -1 with errno on failure.
int openFolderFd(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const int fd = ::open(path.c_str(), kFlags);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  int at = AT_FDCWD;
  size_t start = 0;
  while (start < path.size()) {
    // A piece ends at a separator and fits; no single name is that long.
    size_t end = path.size();
    if (end - start >= PATH_MAX) {
      end = path.rfind(kSeparator, start + PATH_MAX - 1);
      if (end == std::string::npos || end <= start) {
        if (at != AT_FDCWD) ::close(at);
        errno = ENAMETOOLONG;
        return -1;
      }
      if (end == 0) end = 1;  // the root itself
    }
    const std::string piece = path.substr(start, end - start);
    const int next = ::openat(at, piece.c_str(), kFlags);
    const int e = errno;
    if (at != AT_FDCWD) ::close(at);
    if (next < 0) {
      errno = e;
      return -1;
    }
    at = next;
    start = end;
    while (start < path.size() && path[start] == kSeparator) ++start;
  }
  return at == AT_FDCWD ? ::open(".", kFlags) : at;
}

class PosixFileSystem : public FileSystem {
 public:
  int open(const std::string& path, unsigned access, unsigned share, Disposition disposition,
           std::unique_ptr<File>* out) override {
    return openIn(AT_FDCWD, path, access, share, disposition, out,
                  [&path](int e) { return errorFromErrno(e, path); });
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

  int setAttributes(const std::string& path, uint32_t attributes) override {
    return setReadOnlyIn(AT_FDCWD, path, absolutePath(path), attributes & attr::kReadOnly,
                         [&path](int e) { return errorFromErrno(e, path); });
  }

  int remove(const std::string& path) override {
    struct stat st;
    if (int rc = lstatPath(path, &st)) return rc;
    if (S_ISDIR(st.st_mode)) return err::kAccessDenied;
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
      if (errno != EINVAL && errno != ENOSYS) return errorFromErrno(errno, to);
      // The file system cannot refuse to replace by itself.
      if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) return errorFromErrno(errno, to);
        if (::unlink(from.c_str()) != 0) {
          int e = errno;
          ::unlink(to.c_str());
          return errorFromErrno(e, from);
        }
        return err::kSuccess;
      }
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
    if (::lstat(to.c_str(), &target) == 0) {
      if (S_ISDIR(target.st_mode)) return err::kAccessDenied;
      if (!S_ISLNK(target.st_mode) && readOnlyMode(target.st_mode)) return err::kAccessDenied;
      keys.push_back(keyOf(target));
    }
    return ShareTable::instance().whenDeletable(keys, [&] {
      return ::rename(from.c_str(), to.c_str()) == 0 ? err::kSuccess : errorFromErrno(errno, to);
    });
  }

  int exchange(const std::string& a, const std::string& b) override {
    return exchangeIn(AT_FDCWD, a, b, [&b](int e) { return errorFromErrno(e, b); });
  }

  int syncFolder(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errorFromErrno(errno, path);
    int e = 0;
    while (::fsync(fd) != 0) {
      if (errno != EINTR) {
        e = errno;
        break;
      }
    }
    ::close(fd);
    return e == 0 ? err::kSuccess : errorFromErrno(e, path);
  }

  // link(2) refuses folders itself; what `existing` is needs asking only
  // to tell why it failed.
  int hardLink(const std::string& existing, const std::string& link) override {
    if (::link(existing.c_str(), link.c_str()) == 0) return err::kSuccess;
    const int e = errno;
    struct stat st;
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
        chowned = true;
      } else if (errno != EPERM) {
        return errorFromErrno(errno, to);
      }
    }
    if ((chowned || (now.st_mode & 07777) != (st.st_mode & 07777)) &&
        ::chmod(to.c_str(), st.st_mode & 07777) != 0)
      return errorFromErrno(errno, to);
    return err::kSuccess;
  }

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
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
      int e = errno;
      ::close(dfd);
      return errorFromErrno(e, folder);
    }
    return readListing(dir, dfd, mask, attributeMask, folder, out);
  }

  int currentFolder(std::string* out) override {
    std::string buf(4096, '\0');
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

  int absoluteFolder(const std::string& path, std::string* out) override {
    // realpath leaves the current folder alone; beyond the longest path it
    // takes, going there and back still works.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      *out = resolved;
      std::free(resolved);
      return err::kSuccess;
    }
    if (errno == ENAMETOOLONG) return FileSystem::absoluteFolder(path, out);
    if (errno == ENOENT) return err::kPathNotFound;
    return errorFromErrno(errno, path);
  }

  int openFolder(const std::string& path, std::unique_ptr<Folder>* out) override {
    out->reset();
    int fd = openFolderFd(path);
    if (fd < 0) return errno == ENOENT ? err::kPathNotFound : errorFromErrno(errno, path);
    *out = std::make_unique<PosixFolder>(fd, withTrailingSeparator(path));
    return err::kSuccess;
  }
};

}  // namespace

FileSystem& nativeFileSystem() {
  static PosixFileSystem* native = new PosixFileSystem;  // usable during static destruction
  return *native;
}

int errorFromCError(int errnoValue) {
  return posix::errorFromErrno(errnoValue);
}

std::string fileNameKey(std::string_view name) {
  return std::string(name);
}

std::string spelledAsStored(const std::string& path) {
  return path;
}

}  // namespace quorvin::platform
