// The registry on POSIX: one REGEDIT4 text file, read afresh by every
// operation and written whole to a temporary file that is then renamed over
// it, so that a crash leaves either the old store or the new one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/places.h"
#include "platform/posix/error_numbers.h"
#include "platform/registry.h"
#include "platform/registry_text.h"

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

RegistryTextKey* findKey(RegistryText& text, std::string_view full) {
  for (RegistryTextKey& k : text.keys)
    if (sameRegistryName(k.path, full)) return &k;
  return nullptr;
}

// A key exists when it is written in the store, is the root or a predefined
// key, or is the parent of one that is written.
bool keyExists(const RegistryText& text, std::string_view full) {
  if (sameRegistryName(full, kRoot)) return true;
  for (std::string_view p : kPredefined)
    if (sameRegistryName(p, full)) return true;
  for (const RegistryTextKey& k : text.keys)
    if (sameRegistryName(k.path, full) || startsWithKey(k.path, full)) return true;
  return false;
}

// The path of a new key, each name spelled as an existing key already spells
// it, as the registry keeps the case a key was created with.
std::string spellNewKey(const RegistryText& text, std::string_view full) {
  std::vector<std::string_view> wanted = splitPath(full);
  std::vector<std::vector<std::string_view>> known;
  for (const RegistryTextKey& k : text.keys) known.push_back(splitPath(k.path));
  for (std::string_view p : kPredefined) known.push_back(splitPath(p));
  std::string out;
  for (size_t i = 0; i < wanted.size(); ++i) {
    std::string_view spelling = wanted[i];
    for (const auto& parts : known) {
      if (parts.size() <= i) continue;
      bool samePrefix = true;
      for (size_t j = 0; j <= i && samePrefix; ++j)
        samePrefix = sameRegistryName(parts[j], wanted[j]);
      if (samePrefix) {
        spelling = parts[i];
        break;
      }
    }
    if (i > 0) out += '\\';
    out += spelling;
  }
  return out;
}

struct Store {
  int rc = err::kSuccess;
  RegistryText text;
  std::string failure;  // why rc is not 0, in words
};

int readWholeFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posix::errorFromErrno(errno, path);
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int rc = posix::errorFromErrno(errno, path);
      ::close(fd);
      return rc;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return err::kSuccess;
}

Store loadStore(const std::string& path) {
  Store store;
  std::string bytes;
  int rc = readWholeFile(path, &bytes);
  if (rc == err::kFileNotFound || rc == err::kPathNotFound) return store;  // no store yet: no keys
  if (rc != err::kSuccess) {
    store.rc = rc;
    store.failure = "Cannot read the settings file '" + path + "': " + errorText(rc);
    return store;
  }
  RegistryTextParse parsed = parseRegistryText(bytes);
  if (!parsed.ok) {
    store.rc = err::kRegistryCorrupt;
    store.failure = "Cannot read the settings file '" + path + "', line " +
                    std::to_string(parsed.line) + ": " + parsed.error;
    return store;
  }
  store.text = std::move(parsed.text);
  return store;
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

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Writes the whole store beside the old one (mode 0600), forces it to disk and
// renames it into place.
int saveStore(const std::string& path, const RegistryText& text) {
  const std::string folder(parentFolder(path));
  int rc = makeFolders(folder);
  if (rc != err::kSuccess) return rc;
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return posix::errorFromErrno(errno, temp);
  int e = writeAll(fd, formatRegistryText(text));
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && ::rename(temp.c_str(), path.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(temp.c_str());
    return posix::errorFromErrno(e, path);
  }
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return err::kSuccess;
}

class PosixKey : public RegistryKey {
 public:
  PosixKey(std::string storePath, std::string full)
      : storePath_(std::move(storePath)), full_(std::move(full)) {}

  int setValue(const std::string& name, uint32_t type, const void* data, size_t size) override {
    if (closed_) return err::kInvalidHandle;
    if (hasLineBreak(name) || (size > 0 && !data)) return err::kInvalidParameter;
    Store store = loadStore(storePath_);
    if (store.rc != err::kSuccess) return store.rc;
    if (!keyExists(store.text, full_)) return err::kKeyDeleted;
    RegistryTextKey* key = findKey(store.text, full_);
    if (!key) {
      store.text.keys.push_back({spellNewKey(store.text, full_), {}});
      key = &store.text.keys.back();
    }
    std::string bytes = size ? std::string(static_cast<const char*>(data), size) : std::string();
    RegistryTextValue* value = nullptr;
    for (RegistryTextValue& v : key->values)
      if (sameRegistryName(v.name, name)) value = &v;
    if (value && value->type == type && value->data == bytes) return err::kSuccess;
    if (value) {
      value->type = type;
      value->data = std::move(bytes);
    } else {
      key->values.push_back({name, type, std::move(bytes)});
    }
    return saveStore(storePath_, store.text);
  }

  int queryValue(const std::string& name, uint32_t* type, void* data, uint32_t* size) override {
    if (closed_) return err::kInvalidHandle;
    if (data && !size) return err::kInvalidParameter;
    Store store = loadStore(storePath_);
    if (store.rc != err::kSuccess) return store.rc;
    if (!keyExists(store.text, full_)) return err::kKeyDeleted;
    const RegistryTextKey* key = findKey(store.text, full_);
    if (!key) return err::kFileNotFound;
    for (const RegistryTextValue& v : key->values) {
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
  std::string storePath_;
  std::string full_;
  bool closed_ = false;
};

class PosixRegistry : public Registry {
 public:
  explicit PosixRegistry(std::string storePath) : storePath_(std::move(storePath)) {}

  int openKey(const std::string& path, std::unique_ptr<RegistryKey>* out) override {
    failure_.clear();
    out->reset();
    std::string full;
    if (!fullPath(path, &full) || hasLineBreak(path)) return err::kInvalidParameter;
    Store store = loadStore(storePath_);
    if (store.rc != err::kSuccess) {
      failure_ = store.failure;
      return store.rc;
    }
    if (!keyExists(store.text, full)) return err::kFileNotFound;
    *out = std::make_unique<PosixKey>(storePath_, full);
    return err::kSuccess;
  }

  int createKey(const std::string& path, std::unique_ptr<RegistryKey>* out) override {
    failure_.clear();
    out->reset();
    std::string full;
    if (!fullPath(path, &full) || hasLineBreak(path)) return err::kInvalidParameter;
    Store store = loadStore(storePath_);
    const bool afresh = store.rc == err::kRegistryCorrupt;
    if (store.rc != err::kSuccess && !afresh) {
      failure_ = store.failure;
      return store.rc;
    }
    if (afresh || !keyExists(store.text, full)) {
      store.text.keys.push_back({spellNewKey(store.text, full), {}});
      int rc = saveStore(storePath_, store.text);
      if (rc != err::kSuccess) {
        failure_ = "Cannot write the settings file '" + storePath_ + "': " + errorText(rc);
        return rc;
      }
    }
    *out = std::make_unique<PosixKey>(storePath_, full);
    return err::kSuccess;
  }

  std::string failureText() const override { return failure_; }

 private:
  std::string storePath_;
  std::string failure_;
};

}  // namespace

std::unique_ptr<Registry> openNativeRegistry() {
  return std::make_unique<PosixRegistry>(settingsStorePath());
}

}  // namespace quorvin::platform
