/*
 * Backs the registry interface with the current user's part of the Windows registry. The registry
 * object opens or creates keys under HKEY_CURRENT_USER and hands out key objects, each owning its
 * system handle until it is closed or destroyed. Text values change between UTF-8 and UTF-16 on
 * the way through, other types pass as raw bytes, so the sizes a caller sees for text count UTF-8
 * bytes. Results are Windows error numbers.
 */
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/win32/wide.h"

namespace quorvin::platform {
namespace {

// Strings are UTF-8 in the program and UTF-16 in the registry, so that a
// folder the code page cannot hold is stored as it is.
bool isText(uint32_t type) {
  return type == reg::kSz || type == reg::kExpandSz || type == reg::kMultiSz;
}

std::wstring wideName(const std::string& name) {
  std::wstring wide;
  return win32::toWide(name, &wide) ? wide : std::wstring();
}

class Win32RegistryKey : public RegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  ~Win32RegistryKey() override {
    if (key_) RegCloseKey(key_);
  }

  // The system keeps what RegSetValueExW took; flushing each value would
  // only slow the registry down.
  int setValue(const std::string& name, uint32_t type, const void* data, size_t size) override {
    if (!key_) return err::kInvalidHandle;
    // ASCII text doubles in bytes as UTF-16, so half of MAXDWORD is the most that surely fits the
    // DWORD size below.
    if (size > MAXDWORD / 2) return err::kInvalidParameter;
    const std::wstring valueName = wideName(name);
    if (!isText(type)) {
      return static_cast<int>(RegSetValueExW(key_, valueName.c_str(), 0, type,
                                             static_cast<const BYTE*>(data),
                                             static_cast<DWORD>(size)));
    }
    std::wstring text;
    // The caller's size decides whether a terminating zero is stored: "ab" with its zero is 3
    // bytes here and 6 in the registry.
    if (!win32::toWide(std::string_view(static_cast<const char*>(data), size), &text))
      return ERROR_NO_UNICODE_TRANSLATION;
    return static_cast<int>(RegSetValueExW(key_, valueName.c_str(), 0, type,
                                           reinterpret_cast<const BYTE*>(text.data()),
                                           static_cast<DWORD>(text.size() * sizeof(wchar_t))));
  }

  int queryValue(const std::string& name, uint32_t* type, void* data, uint32_t* size) override {
    if (!key_) return err::kInvalidHandle;
    if (data && !size) return err::kInvalidParameter;
    const std::wstring valueName = wideName(name);
    DWORD t = 0;
    DWORD n = 0;
    // Asks for type and size only, since the type decides which of the two ways below the data
    // takes.
    LSTATUS rc = RegQueryValueExW(key_, valueName.c_str(), nullptr, &t, nullptr, &n);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    if (!isText(t)) {
      n = size ? *size : 0;
      rc = RegQueryValueExW(key_, valueName.c_str(), nullptr, &t, static_cast<BYTE*>(data),
                            size ? &n : nullptr);
      if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
        if (type) *type = t;
        if (size) *size = n;
      }
      return static_cast<int>(rc);
    }
    // The text whole, then in UTF-8 as the caller's buffer takes it.
    std::wstring text;
    // The value may grow between two calls, when another process writes it; ERROR_MORE_DATA then
    // starts over with the size just reported.
    for (;;) {
      // The extra unit makes room for an odd byte count: 7 bytes give 4 units, which hold 8.
      text.assign(n / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      rc = RegQueryValueExW(key_, valueName.c_str(), nullptr, &t,
                            reinterpret_cast<BYTE*>(text.data()), &got);
      if (rc == ERROR_MORE_DATA) {
        n = got;
        continue;
      }
      if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
      text.resize(got / sizeof(wchar_t));
      break;
    }
    const std::string bytes = win32::fromWide(text);
    if (type) *type = t;
    if (!size) return err::kSuccess;
    // Judged before *size is overwritten with the size needed, which the caller gets even when the
    // buffer is too small.
    const bool fits = !data || bytes.size() <= *size;
    *size = static_cast<uint32_t>(bytes.size());
    if (!data) return err::kSuccess;
    if (!fits) return ERROR_MORE_DATA;
    std::memcpy(data, bytes.data(), bytes.size());
    return err::kSuccess;
  }

  int close() override {
    if (!key_) return err::kInvalidHandle;
    HKEY key = key_;
    // Cleared so that the destructor does not close the handle again and a second close gives
    // kInvalidHandle.
    key_ = nullptr;
    return static_cast<int>(RegCloseKey(key));
  }

 private:
  HKEY key_;
};

class Win32Registry : public Registry {
 public:
  int openKey(const std::string& path, std::unique_ptr<RegistryKey>* out) override {
    // Emptied first, so that *out is null whenever an error is returned.
    out->reset();
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, wideName(path).c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    *out = std::make_unique<Win32RegistryKey>(key);
    return err::kSuccess;
  }

  // An existing key is opened with its values kept; missing keys along the path are created as
  // well.
  int createKey(const std::string& path, std::unique_ptr<RegistryKey>* out) override {
    out->reset();
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, wideName(path).c_str(), 0, nullptr,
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
