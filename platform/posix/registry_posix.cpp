// The registry on POSIX: one REGEDIT4 text file, read whole by every
// operation but parsed again only when its bytes changed since this access
// object last read or wrote it, and written whole to a temporary file that
// is then renamed over it, so that a crash leaves either the old store or
// the new one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error_text.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/places.h"
#include "platform/posix/error_numbers.h"
#include "platform/posix/registry_text.h"
#include "platform/registry.h"

namespace quorvin::platform {
namespace {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
// Keys every user's registry has, spelled as Windows spells them.
constexpr std::string_view kPredefined[] = {"HKEY_CURRENT_USER\\Software"};

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = path.find('\\', start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The full path of a key given relative to the root; false when a name in it is empty.
bool fullPath(const std::string& path, std::string* out) {
  *out = std::string(kRoot);
  if (path.empty()) return true;
  for (std::string_view part : splitPath(path))
    if (part.empty()) return false;
  *out += '\\';
  *out += path;
  return true;
}

bool hasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

bool startsWithKey(std::string_view path, std::string_view key) {
  return path.size() > key.size() && path[key.size()] == '\\' &&
         sameRegistryName(path.substr(0, key.size()), key);
}

// The path of a new key, each name spelled as an existing key already spells
// it, as the registry keeps the case a key was created with: the first key
// (the predefined ones last) that has the names up to it gives each name.
std::string spellNewKey(const RegistryText& text, std::string_view full) {
  const std::vector<std::string_view> wanted = splitPath(full);
  std::vector<std::string_view> spelled = wanted;
  std::vector<bool> settled(wanted.size(), false);
  size_t unsettled = wanted.size();
  auto learnFrom = [&](std::string_view known) {
    size_t start = 0;
    for (size_t i = 0; i < wanted.size() && start <= known.size(); ++i) {
      size_t end = known.find('\\', start);
      if (end == std::string_view::npos) end = known.size();
      std::string_view part = known.substr(start, end - start);
      if (!sameRegistryName(part, wanted[i])) return;
      if (!settled[i]) {
        spelled[i] = part;
        settled[i] = true;
        --unsettled;
      }
      start = end + 1;
    }
  };
  for (const RegistryTextKey& k : text.keys) {
    if (unsettled == 0) break;
    learnFrom(k.path);
  }
  for (std::string_view p : kPredefined) learnFrom(p);
  std::string out;
  for (size_t i = 0; i < spelled.size(); ++i) {
    if (i > 0) out += '\\';
    out += spelled[i];
  }
  return out;
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }
  // Closes it now, telling whether that failed (errno, or 0).
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

int readAll(int fd, const std::string& path, size_t expected, std::string* out) {
  out->clear();
  out->reserve(expected + 1);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return posix::errorFromErrno(errno, path);
    if (n == 0) return err::kSuccess;
    out->append(buf, static_cast<size_t>(n));
  }
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Creates the folder and its missing parents, each with mode 0700.
int makeFolders(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) == 0) return err::kSuccess;
  std::string_view parent = parentFolder(path);
  if (!parent.empty() && parent != path) {
    int rc = makeFolders(std::string(parent));
    if (rc != err::kSuccess) return rc;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return posix::errorFromErrno(errno, path);
  return err::kSuccess;
}

void syncFolder(const std::string& folder) {
  Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

// A new file beside `path` (mode 0600) holding bytes and forced to disk, its
// name in *temp and still open as *fd. Nothing is left behind when it fails.
int writeTemporary(const std::string& path, std::string_view bytes, std::string* temp,
                   Descriptor* fd) {
  int rc = makeFolders(std::string(parentFolder(path)));
  if (rc != err::kSuccess) return rc;
  std::string name = path + ".XXXXXX";
  Descriptor made(::mkstemp(name.data()));
  if (made.get() < 0) return posix::errorFromErrno(errno, name);
  int e = writeAll(made.get(), bytes);
  if (e == 0 && ::fsync(made.get()) != 0) e = errno;
  if (e != 0) {
    ::unlink(name.c_str());
    return posix::errorFromErrno(e, path);
  }
  *temp = std::move(name);
  fd->reset(made.release());
  return err::kSuccess;
}

// The name of the n-th file that keeps the text of a store that could not
// be parsed: STORE.bad, then STORE.bad.2, STORE.bad.3 and on.
std::string keptName(const std::string& path, int n) {
  return path + ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
}

// Whether the content of the ordinary file `name` (a link is not followed)
// is exactly `bytes`.
bool fileContentIs(const std::string& name, std::string_view bytes) {
  Descriptor fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::string content;
  return fd.get() >= 0 && readAll(fd.get(), name, bytes.size(), &content) == err::kSuccess &&
         content == bytes;
}

// Keeps `bytes`, the text of the store at `path` that cannot be parsed, in
// the first kept name that is free, unless a kept file already holds exactly
// these bytes. Nothing is written over. *kept names the file that keeps
// them, or on failure the one that could not be made.
int keepUnparsable(const std::string& path, std::string_view bytes, std::string* kept) {
  std::string temp;  // the copy, once written, until it takes its name
  int rc = err::kSuccess;
  for (int n = 1;;) {
    *kept = keptName(path, n);
    struct stat st;
    if (::lstat(kept->c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == bytes.size() &&
          fileContentIs(*kept, bytes))
        break;
      ++n;
      continue;
    }
    if (errno != ENOENT) {
      rc = posix::errorFromErrno(errno, *kept);
      break;
    }
    if (temp.empty()) {
      Descriptor fd;
      rc = writeTemporary(path, bytes, &temp, &fd);
      if (rc == err::kSuccess && fd.close() != 0) rc = err::kWriteFault;
      if (rc != err::kSuccess) break;
    }
    // The file system layer's rename never replaces a name that exists.
    rc = fs().rename(temp, *kept);
    if (rc == err::kSuccess) {
      temp.clear();
      syncFolder(std::string(parentFolder(path)));
      break;
    }
    if (rc != err::kAlreadyExists) break;
    // Made by someone else meanwhile: that name is looked at again.
  }
  if (!temp.empty()) ::unlink(temp.c_str());
  return rc;
}

// The store as this access object last read or wrote it, shared by the
// object and the keys it opened.
class StoreFile {
 public:
  static constexpr size_t npos = RegistryKeyIndex::npos;

  explicit StoreFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // Brings the store up to date with the file. 0 when it was read (a
  // missing file holds no keys), else why not; failure() tells it in words.
  // What was made of the file is kept while the file holds exactly the
  // bytes it was made from, which is told by reading it whole each time:
  // times and sizes can stay the same over a change.
  int refresh() {
    Descriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      const int rc = posix::errorFromErrno(errno, path_);
      if (rc == err::kFileNotFound || rc == err::kPathNotFound) {
        reset();
        return err::kSuccess;
      }
      return readFailure(rc);
    }
    const std::string& known = formattedOnDisk_ ? formatted_ : onDisk_;
    bool same = known_;  // the file so far holds what is known
    size_t at = 0;
    std::string content;
    struct stat st;
    if (!same && ::fstat(fd.get(), &st) == 0) content.reserve(static_cast<size_t>(st.st_size) + 1);
    char buf[65536];
    for (;;) {
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return readFailure(posix::errorFromErrno(errno, path_));
      if (got == 0) break;
      const size_t n = static_cast<size_t>(got);
      if (same && n <= known.size() - at && std::memcmp(known.data() + at, buf, n) == 0) {
        at += n;
        continue;
      }
      if (same) {
        if (::fstat(fd.get(), &st) == 0) content.reserve(static_cast<size_t>(st.st_size) + 1);
        content.assign(known, 0, at);
        same = false;
      }
      content.append(buf, n);
    }
    if (same && at == known.size()) return rc_;
    if (same) content.assign(known, 0, at);
    reset();
    RegistryTextParse parsed = parseRegistryText(content);
    if (!parsed.ok) {
      rc_ = err::kRegistryCorrupt;
      failure_ = "Cannot read the settings file '" + path_ + "', line " +
                 std::to_string(parsed.line) + ": " + parsed.error;
      badLine_ = parsed.line;
      badError_ = parsed.error;
    } else {
      text_ = std::move(parsed.text);
      index_ = std::move(parsed.keys);
    }
    onDisk_ = std::move(content);
    known_ = true;
    return rc_;
  }

  const std::string& failure() const { return failure_; }

  RegistryText& text() { return text_; }

  // The place of the key `full` in text().keys, or npos.
  size_t findKey(std::string_view full) const { return index_.find(text_.keys, full); }

  // A key exists when it is written in the store, is the root or a
  // predefined key, or is the parent of one that is written.
  bool keyExists(std::string_view full) const {
    if (sameRegistryName(full, kRoot) || findKey(full) != npos) return true;
    for (std::string_view p : kPredefined)
      if (sameRegistryName(p, full)) return true;
    return std::any_of(text_.keys.begin(), text_.keys.end(),
                       [&](const RegistryTextKey& k) { return startsWithKey(k.path, full); });
  }

  // Appends a key that is not in the store yet; its place.
  size_t addKey(std::string_view full) {
    text_.keys.push_back({spellNewKey(text_, full), {}});
    const size_t at = text_.keys.size() - 1;
    index_.add(text_.keys, at);
    changed(at);
    return at;
  }

  // Tells that the values of the key at `at` changed since the last save.
  void changed(size_t at) { stale_.push_back(at); }

  // Keeps the text of a store that cannot be parsed beside it, then starts
  // the store afresh, without keys. Nothing changes when the copy cannot be
  // made; *kept names it (or the file that could not be made).
  int startAfresh(std::string* kept, std::string* whyUnparsable) {
    int rc = keepUnparsable(path_, onDisk_, kept);
    *whyUnparsable = "line " + std::to_string(badLine_) + ": " + badError_;
    if (rc != err::kSuccess) return rc;
    reset();
    return err::kSuccess;
  }

  // Writes the whole store in place of the file. The change is on disk when
  // this returns 0; after a failure the store is read again next time.
  int save() {
    updateFormatted();
    known_ = false;
    std::string temp;
    Descriptor fd;
    int rc = writeTemporary(path_, formatted_, &temp, &fd);
    if (rc == err::kSuccess && fd.close() != 0) rc = err::kWriteFault;
    if (rc == err::kSuccess && ::rename(temp.c_str(), path_.c_str()) != 0)
      rc = posix::errorFromErrno(errno, path_);
    if (rc != err::kSuccess) {
      if (!temp.empty()) ::unlink(temp.c_str());
      return rc;
    }
    syncFolder(std::string(parentFolder(path_)));
    onDisk_.clear();
    onDisk_.shrink_to_fit();
    formattedOnDisk_ = true;
    known_ = true;
    return err::kSuccess;
  }

 private:
  int readFailure(int rc) {
    reset();
    rc_ = rc;
    failure_ = "Cannot read the settings file '" + path_ + "': " + errorText(rc);
    return rc;
  }

  // No store known: what the file holds is read afresh next time.
  void reset() {
    known_ = false;
    rc_ = err::kSuccess;
    failure_.clear();
    text_.keys.clear();
    index_.clear();
    onDisk_.clear();
    formatted_.clear();
    formattedOnDisk_ = false;
    keyStarts_.clear();
    formattedValid_ = false;
    stale_.clear();
  }

  // Brings formatted_ up to date with text_: the first time whole, then
  // only the keys that changed, spliced in where they stand.
  void updateFormatted() {
    if (!formattedValid_) {
      formatted_ = formatRegistryText(text_, &keyStarts_);
      formattedValid_ = true;
      stale_.clear();
      return;
    }
    std::sort(stale_.begin(), stale_.end());
    stale_.erase(std::unique(stale_.begin(), stale_.end()), stale_.end());
    for (size_t at : stale_) {
      const std::string lines = formatRegistryTextKey(text_.keys[at]);
      if (at == keyStarts_.size()) {  // a key added at the end
        keyStarts_.push_back(formatted_.size());
        formatted_ += lines;
        continue;
      }
      const size_t start = keyStarts_[at];
      const size_t end = at + 1 < keyStarts_.size() ? keyStarts_[at + 1] : formatted_.size();
      formatted_.replace(start, end - start, lines);
      const ptrdiff_t shift =
          static_cast<ptrdiff_t>(lines.size()) - static_cast<ptrdiff_t>(end - start);
      for (size_t i = at + 1; i < keyStarts_.size(); ++i)
        keyStarts_[i] = static_cast<size_t>(static_cast<ptrdiff_t>(keyStarts_[i]) + shift);
    }
    stale_.clear();
  }

  std::string path_;
  bool known_ = false;  // the file holds what formattedOnDisk_ says, and the rest is made of it
  int rc_ = err::kSuccess;
  std::string failure_;
  RegistryText text_;
  RegistryKeyIndex index_;
  std::string onDisk_;  // the bytes last read, unless formattedOnDisk_
  int badLine_ = 0;     // why they cannot be parsed, when they cannot
  std::string badError_;
  std::string formatted_;         // text_ as written, where formattedValid_
  bool formattedOnDisk_ = false;  // formatted_ is what the file holds
  std::vector<size_t> keyStarts_;
  bool formattedValid_ = false;
  std::vector<size_t> stale_;  // keys changed since formatted_ was brought up to date
};

class PosixKey : public RegistryKey {
 public:
  PosixKey(std::shared_ptr<StoreFile> store, std::string full)
      : store_(std::move(store)), full_(std::move(full)) {}

  int setValue(const std::string& name, uint32_t type, const void* data, size_t size) override {
    if (closed_) return err::kInvalidHandle;
    if (hasLineBreak(name) || (size > 0 && !data)) return err::kInvalidParameter;
    if (int rc = store_->refresh()) return rc;
    if (!store_->keyExists(full_)) return err::kKeyDeleted;
    size_t at = store_->findKey(full_);
    if (at == StoreFile::npos) at = store_->addKey(full_);
    std::string bytes = size ? std::string(static_cast<const char*>(data), size) : std::string();
    std::vector<RegistryTextValue>& values = store_->text().keys[at].values;
    auto value = std::find_if(values.begin(), values.end(), [&](const RegistryTextValue& v) {
      return sameRegistryName(v.name, name);
    });
    if (value != values.end() && value->type == type && value->data == bytes) return err::kSuccess;
    if (value != values.end()) {
      value->type = type;
      value->data = std::move(bytes);
    } else {
      values.push_back({name, type, std::move(bytes)});
    }
    store_->changed(at);
    return store_->save();
  }

  int queryValue(const std::string& name, uint32_t* type, void* data, uint32_t* size) override {
    if (closed_) return err::kInvalidHandle;
    if (data && !size) return err::kInvalidParameter;
    if (int rc = store_->refresh()) return rc;
    if (!store_->keyExists(full_)) return err::kKeyDeleted;
    const size_t at = store_->findKey(full_);
    if (at == StoreFile::npos) return err::kFileNotFound;
    for (const RegistryTextValue& v : store_->text().keys[at].values) {
      if (!sameRegistryName(v.name, name)) continue;
      if (type) *type = v.type;
      if (!size) return err::kSuccess;
      const uint32_t needed = static_cast<uint32_t>(v.data.size());
      const uint32_t room = *size;
      *size = needed;
      if (!data) return err::kSuccess;
      if (room < needed) return err::kMoreData;
      std::memcpy(data, v.data.data(), needed);
      return err::kSuccess;
    }
    return err::kFileNotFound;
  }

  int close() override {
    if (closed_) return err::kInvalidHandle;
    closed_ = true;
    return err::kSuccess;
  }

 private:
  std::shared_ptr<StoreFile> store_;
  std::string full_;
  bool closed_ = false;
};

class PosixRegistry : public Registry {
 public:
  explicit PosixRegistry(std::string storePath)
      : store_(std::make_shared<StoreFile>(std::move(storePath))) {}

  int openKey(const std::string& path, std::unique_ptr<RegistryKey>* out) override {
    failure_.clear();
    notice_.clear();
    out->reset();
    std::string full;
    if (!fullPath(path, &full) || hasLineBreak(path)) return err::kInvalidParameter;
    if (int rc = store_->refresh()) {
      failure_ = store_->failure();
      return rc;
    }
    if (!store_->keyExists(full)) return err::kFileNotFound;
    *out = std::make_unique<PosixKey>(store_, full);
    return err::kSuccess;
  }

  int createKey(const std::string& path, std::unique_ptr<RegistryKey>* out) override {
    failure_.clear();
    notice_.clear();
    out->reset();
    std::string full;
    if (!fullPath(path, &full) || hasLineBreak(path)) return err::kInvalidParameter;
    const std::string& file = store_->path();
    int rc = store_->refresh();
    const bool afresh = rc == err::kRegistryCorrupt;
    if (rc != err::kSuccess && !afresh) {
      failure_ = store_->failure();
      return rc;
    }
    std::string kept, why;
    if (afresh && (rc = store_->startAfresh(&kept, &why)) != err::kSuccess) {
      failure_ = "Cannot keep a copy of the settings file '" + file +
                 "', which could not be read (" + why + "), as '" + kept + "': " + errorText(rc) +
                 ". Nothing was written; the file is as it was";
      return rc;
    }
    if (afresh || !store_->keyExists(full)) {
      store_->addKey(full);
      rc = store_->save();
      if (rc != err::kSuccess) {
        failure_ = "Cannot write the settings file '" + file + "': " + errorText(rc);
        if (afresh) failure_ += "; it is as it was, and a copy of it is kept in '" + kept + "'";
        return rc;
      }
    }
    if (afresh) {
      notice_ = "The settings file '" + file + "', which could not be read (" + why +
                "), was started afresh; its old text is kept in '" + kept + "'";
    }
    *out = std::make_unique<PosixKey>(store_, full);
    return err::kSuccess;
  }

  std::string failureText() const override { return failure_; }
  std::string noticeText() const override { return notice_; }

 private:
  std::shared_ptr<StoreFile> store_;
  std::string failure_;
  std::string notice_;
};

}  // namespace

std::unique_ptr<Registry> openNativeRegistry() {
  return std::make_unique<PosixRegistry>(settingsStorePath());
}

}  // namespace quorvin::platform
