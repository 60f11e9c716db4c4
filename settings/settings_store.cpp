#include "settings/settings_store.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/registry.h"

namespace quorvin {
namespace {

namespace reg = platform::reg;
namespace err = platform::err;

// One registry access object, rooted at HKEY_CURRENT_USER, holding at most
// one open key; destroying it closes the key and releases the object.
class RegistryAccess {
 public:
  RegistryAccess() : registry_(platform::openRegistry()) {}
  ~RegistryAccess() { closeKey(); }
  RegistryAccess(const RegistryAccess&) = delete;
  RegistryAccess& operator=(const RegistryAccess&) = delete;

  // Opens an existing key; the Windows error number of the answer.
  int openKey(const std::string& path) {
    closeKey();
    return registry_->openKey(path, &key_);
  }
  // Opens a key, creating it when it is missing.
  int openOrCreateKey(const std::string& path) {
    closeKey();
    return registry_->createKey(path, &key_);
  }
  // Creates a key without keeping it open.
  bool createKey(const std::string& path) {
    std::unique_ptr<platform::RegistryKey> key;
    int rc = registry_->createKey(path, &key);
    if (key) key->close();
    return rc == err::kSuccess;
  }
  std::string failureText() const { return registry_->failureText(); }
  std::string noticeText() const { return registry_->noticeText(); }

  void writeInteger(const std::string& name, int32_t value) {
    const uint32_t n = static_cast<uint32_t>(value);
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
        static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    put(name, reg::kDword, bytes, sizeof bytes);
  }
  void writeBool(const std::string& name, bool value) { writeInteger(name, value ? 1 : 0); }
  // The bytes of the string and one zero byte.
  void writeString(const std::string& name, const std::string& value) {
    put(name, reg::kSz, value.c_str(), value.size() + 1);
  }

  int32_t readInteger(const std::string& name) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    uint32_t type = reg::kNone;
    uint32_t size = sizeof bytes;
    if (!key_ || key_->queryValue(name, &type, bytes, &size) != err::kSuccess)
      throw RegistryError("Failed to get data for '" + name + "'");
    if (type != reg::kDword) throw RegistryError("Invalid data type for '" + name + "'");
    return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                                uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
  }
  bool readBool(const std::string& name) { return readInteger(name) != 0; }
  // A missing or empty value reads as "". An expandable string is taken as
  // stored, and the text ends at its first zero byte.
  std::string readString(const std::string& name) {
    uint32_t type = reg::kNone;
    uint32_t size = 0;
    if (!key_ || key_->queryValue(name, &type, nullptr, &size) != err::kSuccess || size == 0)
      return {};
    std::string bytes(size, '\0');
    if (key_->queryValue(name, &type, bytes.data(), &size) != err::kSuccess)
      throw RegistryError("Failed to get data for '" + name + "'");
    if (type != reg::kSz && type != reg::kExpandSz)
      throw RegistryError("Invalid data type for '" + name + "'");
    bytes.resize(size);
    return bytes.substr(0, bytes.find('\0'));
  }

 private:
  void put(const std::string& name, uint32_t type, const void* data, size_t size) {
    if (!key_ || key_->setValue(name, type, data, size) != err::kSuccess)
      throw RegistryError("Failed to set data for '" + name + "'");
  }
  void closeKey() {
    if (key_) key_->close();
    key_.reset();
  }

  std::unique_ptr<platform::Registry> registry_;
  std::unique_ptr<platform::RegistryKey> key_;
};

void writeAll(RegistryAccess& access, const Settings& s) {
  access.writeBool("BAK", s.KeepBackups);
  access.writeBool("close", s.SafeExit);
  access.writeBool("zml", s.ProcessSubfolders);
  access.writeBool("Readonly", s.ProcessProtected);
  access.writeBool("tool", s.ShowUsageCount);
  access.writeInteger("sycs", s.UsageCount);
  access.writeBool("HTM", s.MarkupMode);
  access.writeString("dir", s.LastFolder);
}

// Makes sure the key exists, writing the first-run values into a new one.
// A store that cannot be parsed stops a load with the reason; a save starts
// it afresh once its text is kept, and the result is what the user must be
// told of that.
std::string ensureKey(bool save) {
  RegistryAccess access;
  const int rc = access.openKey(kSettingsKeyOpen);
  if (rc == err::kSuccess) return {};
  const bool unparsable = rc == err::kRegistryCorrupt;
  if (unparsable && !save) throw RegistryError(access.failureText());
  if (!access.createKey(kSettingsKeyCreate)) {
    // The store's own words tell why an unparsable store stays; the key's name would not.
    if (unparsable && !access.failureText().empty()) throw RegistryError(access.failureText());
    throw RegistryError(std::string("Failed to create key ") + kSettingsKeyCreate);
  }
  std::string notice = access.noticeText();
  access.openOrCreateKey(kSettingsKeyCreate);
  writeAll(access, firstRunSettings());
  return notice;
}

}  // namespace

void regcl(bool save, Settings& settings, SettingsView& view) {
  const std::string notice = ensureKey(save);
  if (!notice.empty()) view.storeNotice(notice);
  if (save) {
    view.cl_(true);
    RegistryAccess access;
    access.openOrCreateKey(kSettingsKeyCreate);
    writeAll(access, settings);
    return;
  }
  std::exception_ptr failure;
  {
    RegistryAccess access;
    try {
      access.openOrCreateKey(kSettingsKeyOpen);
      settings.KeepBackups = access.readBool("BAK");
      settings.SafeExit = access.readBool("close");
      settings.ProcessSubfolders = access.readBool("zml");
      settings.ProcessProtected = access.readBool("Readonly");
      settings.ShowUsageCount = access.readBool("tool");
      settings.UsageCount = access.readInteger("sycs");
      settings.MarkupMode = access.readBool("HTM");
      settings.LastFolder = access.readString("dir");
    } catch (...) {
      failure = std::current_exception();
    }
  }
  view.cl_(false);
  if (failure) std::rethrow_exception(failure);
}

void restoreDefaults(Settings& settings, BackupList& backups, SettingsView& view) {
  backups.CloseBackupList();
  const Settings defaults = firstRunSettings();
  settings.MarkupMode = defaults.MarkupMode;
  settings.SafeExit = defaults.SafeExit;
  settings.ProcessSubfolders = defaults.ProcessSubfolders;
  settings.ProcessProtected = defaults.ProcessProtected;
  settings.ShowUsageCount = defaults.ShowUsageCount;
  settings.KeepBackups = defaults.KeepBackups;
  view.cl_(false);
  regcl(true, settings, view);
}

}  // namespace quorvin
