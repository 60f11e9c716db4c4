#include <windows.h>

#include "platform/file_system.h"
#include "platform/registry.h"

namespace quorvin::platform {
namespace {

class Win32RegistryKey : public RegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  ~Win32RegistryKey() override {
    if (key_) RegCloseKey(key_);
  }

  // The system keeps what RegSetValueExA took; flushing each value would
  // only slow the registry down.
  int setValue(const std::string& name, uint32_t type, const void* data, size_t size) override {
    if (!key_) return err::kInvalidHandle;
    if (size > MAXDWORD) return err::kInvalidParameter;
    return static_cast<int>(RegSetValueExA(
        key_, name.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)));
  }

  int queryValue(const std::string& name, uint32_t* type, void* data, uint32_t* size) override {
    if (!key_) return err::kInvalidHandle;
    if (data && !size) return err::kInvalidParameter;
    DWORD t = 0;
    DWORD n = size ? *size : 0;
    LSTATUS rc = RegQueryValueExA(key_, name.c_str(), nullptr, &t, static_cast<BYTE*>(data),
                                  size ? &n : nullptr);
    if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
      if (type) *type = t;
      if (size) *size = n;
    }
    return static_cast<int>(rc);
  }

  int close() override {
    if (!key_) return err::kInvalidHandle;
    HKEY key = key_;
    key_ = nullptr;
    return static_cast<int>(RegCloseKey(key));
  }

 private:
  HKEY key_;
};

class Win32Registry : public Registry {
 public:
  int openKey(const std::string& path, std::unique_ptr<RegistryKey>* out) override {
    out->reset();
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    *out = std::make_unique<Win32RegistryKey>(key);
    return err::kSuccess;
  }

  int createKey(const std::string& path, std::unique_ptr<RegistryKey>* out) override {
    out->reset();
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    *out = std::make_unique<Win32RegistryKey>(key);
    return err::kSuccess;
  }
};

}  // namespace

std::unique_ptr<Registry> openNativeRegistry() {
  return std::make_unique<Win32Registry>();
}

}  // namespace quorvin::platform
