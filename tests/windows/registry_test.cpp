// The settings in the real registry: the types the system reports, read
// back with RegQueryValueExA.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/registry.h"

namespace quorvin {
namespace {

namespace pf = platform;

constexpr const char* kKey = "Software\\Ostrevel\\Quorvin tests";

// type and bytes are meaningful only when rc is ERROR_SUCCESS.
struct Raw {
  LSTATUS rc;
  DWORD type;
  std::string bytes;
};

// Asks the system directly instead of going through pf::RegistryKey, so a wrong type or length
// written by that class cannot be hidden by its own reading.
Raw rawQuery(const char* name) {
  Raw raw{ERROR_SUCCESS, 0, std::string(64, '\0')};
  HKEY key;
  raw.rc = RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key);
  if (raw.rc != ERROR_SUCCESS) return raw;
  DWORD size = static_cast<DWORD>(raw.bytes.size());
  raw.rc = RegQueryValueExA(key, name, nullptr, &raw.type,
                            reinterpret_cast<BYTE*>(raw.bytes.data()), &size);
  // Cuts the buffer to the stored size, terminator included; a value over 64 bytes fails the query
  // and leaves bytes empty.
  raw.bytes.resize(raw.rc == ERROR_SUCCESS ? size : 0);
  RegCloseKey(key);
  return raw;
}

class Win32Registry : public ::testing::Test {
 protected:
  // Removes the parent key with everything below it, so the next test finds no key left; the
  // missing-key check depends on that.
  void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Ostrevel"); }
};

TEST_F(Win32Registry, ValuesKeepTheirTypesAndBytes) {
  auto registry = pf::openNativeRegistry();
  std::unique_ptr<pf::RegistryKey> key;
  ASSERT_EQ(registry->createKey(kKey, &key), 0);
  const uint32_t one = 1;
  ASSERT_EQ(key->setValue("BAK", pf::reg::kDword, &one, 4), 0);
  // Sizes are in bytes and count the terminator: 15 characters and the NUL make 16.
  ASSERT_EQ(key->setValue("dir", pf::reg::kSz, "C:\\MY DOCUMENTS", 16), 0);
  ASSERT_EQ(key->setValue("x", pf::reg::kExpandSz, "%TEMP%\\a", 9), 0);
  ASSERT_EQ(key->close(), 0);

  Raw dword = rawQuery("BAK");
  ASSERT_EQ(dword.rc, ERROR_SUCCESS);
  EXPECT_EQ(dword.type, static_cast<DWORD>(REG_DWORD));
  // A DWORD is stored low byte first.
  EXPECT_EQ(dword.bytes, std::string("\1\0\0\0", 4));
  Raw sz = rawQuery("dir");
  ASSERT_EQ(sz.rc, ERROR_SUCCESS);
  EXPECT_EQ(sz.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(sz.bytes, std::string("C:\\MY DOCUMENTS\0", 16));
  Raw expand = rawQuery("x");
  ASSERT_EQ(expand.rc, ERROR_SUCCESS);
  EXPECT_EQ(expand.type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(expand.bytes, std::string("%TEMP%\\a\0", 9));  // never expanded
}

TEST_F(Win32Registry, KeyNamesIgnoreCaseAndMissingThingsGive2) {
  auto registry = pf::openNativeRegistry();
  std::unique_ptr<pf::RegistryKey> key;
  // Must come before createKey: 2 is ERROR_FILE_NOT_FOUND, and the failed open has to leave key
  // null.
  EXPECT_EQ(registry->openKey("software\\ostrevel\\QUORVIN TESTS", &key), 2);
  EXPECT_FALSE(key);
  ASSERT_EQ(registry->createKey("software\\ostrevel\\quorvin tests", &key), 0);
  const uint32_t five = 5;
  ASSERT_EQ(key->setValue("zml", pf::reg::kDword, &five, 4), 0);
  // Drops the key without calling close(), then the value is read through a fresh open with the
  // other spelling.
  key.reset();

  ASSERT_EQ(registry->openKey(kKey, &key), 0);
  uint32_t type = 0, size = 4, value = 0;
  ASSERT_EQ(key->queryValue("ZML", &type, &value, &size), 0);
  EXPECT_EQ(type, pf::reg::kDword);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(key->queryValue("missing", &type, nullptr, &size), 2);
}

TEST_F(Win32Registry, ShortBufferGives234WithTheSizeNeeded) {
  auto registry = pf::openNativeRegistry();
  std::unique_ptr<pf::RegistryKey> key;
  ASSERT_EQ(registry->createKey(kKey, &key), 0);
  ASSERT_EQ(key->setValue("sycs", pf::reg::kSz, "12345", 6), 0);
  char buf[4];
  uint32_t type = 0, size = sizeof buf;
  // 234 is ERROR_MORE_DATA: six bytes do not fit in four, yet size and type are still reported.
  EXPECT_EQ(key->queryValue("sycs", &type, buf, &size), 234);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, pf::reg::kSz);
  // The size alone, without a buffer.
  size = 0;
  // With a null buffer this is a question about size, so it succeeds although size came in as 0.
  EXPECT_EQ(key->queryValue("sycs", nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 6u);
}

}  // namespace
}  // namespace quorvin
