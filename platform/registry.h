#pragma once
// The current user's registry, in the Win32 model: keys under
// HKEY_CURRENT_USER named by paths of backslash-separated names compared
// without regard to case, values with a type number and raw bytes, and every
// operation answering with a Windows error number. The real registry on
// Windows; on POSIX a REGEDIT4 text file at settingsStorePath(). Nothing here
// throws.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace quorvin::platform {

// Value types.
namespace reg {
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kSz = 1;
inline constexpr uint32_t kExpandSz = 2;
inline constexpr uint32_t kBinary = 3;
inline constexpr uint32_t kDword = 4;
inline constexpr uint32_t kDwordBigEndian = 5;
inline constexpr uint32_t kLink = 6;
inline constexpr uint32_t kMultiSz = 7;
inline constexpr uint32_t kQword = 11;
}  // namespace reg

// Registry error numbers beyond those of file_system.h (2 is a missing key or value).
namespace err {
inline constexpr int kMoreData = 234;          // the buffer is too small; the size needed is given
inline constexpr int kRegistryCorrupt = 1015;  // the store cannot be parsed
inline constexpr int kKeyDeleted = 1018;       // the key went away while it was open
}  // namespace err

// An open key. Destroying it closes it.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // Creates or replaces the value `name` with the type and bytes given; the
  // change is on disk when this returns 0.
  virtual int setValue(const std::string& name, uint32_t type, const void* data, size_t size) = 0;

  // Asks for the value `name` (2 when it is missing). type, when not null,
  // receives its type. size, when not null, holds the buffer's size on entry
  // and the value's size on return. data, when not null, receives the bytes;
  // when they do not fit, the answer is 234 with the size needed in *size.
  virtual int queryValue(const std::string& name, uint32_t* type, void* data, uint32_t* size) = 0;

  // Releases the key. It does not force anything to disk.
  virtual int close() = 0;
};

// One registry access object, rooted at HKEY_CURRENT_USER.
class Registry {
 public:
  virtual ~Registry() = default;

  // Opens an existing key with full access; 2 when it is missing.
  virtual int openKey(const std::string& path, std::unique_ptr<RegistryKey>* out) = 0;

  // Opens a key with full access, creating it (and its parents) when it is
  // missing. On POSIX a store that cannot be parsed is started afresh here,
  // holding only the new key, once its text is kept in a file beside it
  // (noticeText says which); no kept copy is ever written over. When the
  // copy cannot be made, nothing is written and the call fails.
  virtual int createKey(const std::string& path, std::unique_ptr<RegistryKey>* out) = 0;

  // Why the last failed call failed, in words, naming the store and the line
  // when it could not be parsed; empty when there is nothing to add.
  virtual std::string failureText() const { return {}; }

  // What the last call did, when it succeeded, that the user must be told
  // (a store that could not be parsed started afresh, and where its text
  // is kept), in words; empty otherwise.
  virtual std::string noticeText() const { return {}; }
};

// A new access object on the registry in use: the native one unless a test
// installed a factory of its own.
std::unique_ptr<Registry> openRegistry();
// A new access object on this platform's real registry.
std::unique_ptr<Registry> openNativeRegistry();

using RegistryFactory = std::function<std::unique_ptr<Registry>()>;
// Test seam: makes openRegistry() call `factory`; an empty one restores the native registry.
void setRegistryFactory(RegistryFactory factory);

}  // namespace quorvin::platform
