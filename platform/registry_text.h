#pragma once
// The REGEDIT4 text form of registry keys, as the POSIX store keeps them:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Ostrevel\Quorvin]
//   "BAK"=dword:00000001
//   "dir"="C:\\MY DOCUMENTS"
//   "x"=hex(2):41,00
//
// Strings are quoted with \\ and \" escaped; "dword:" holds four bytes;
// "hex:" is REG_BINARY and "hex(N):" any type N, with byte lists that may go
// on over lines ending in "\". Lines starting with ";" and blank lines are
// ignored; either LF or CR LF ends a line. Pure functions over bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::platform {

struct RegistryTextValue {
  std::string name;  // "" for the default value, written "@"
  uint32_t type = 0;
  std::string data;  // the raw bytes, a string's terminating zero included
  bool operator==(const RegistryTextValue&) const = default;
};

struct RegistryTextKey {
  std::string path;  // the full path as written, "HKEY_CURRENT_USER\..." included
  std::vector<RegistryTextValue> values;  // in the order written
  bool operator==(const RegistryTextKey&) const = default;
};

struct RegistryText {
  std::vector<RegistryTextKey> keys;  // in the order written
  bool operator==(const RegistryText&) const = default;
};

struct RegistryTextParse {
  bool ok = false;
  RegistryText text;  // when ok
  int line = 0;       // when not ok: the line, counted from 1, where the text went wrong
  std::string error;  // when not ok: what is wrong there
};

// Reads the text. A key written twice, or a value written twice in one key
// (names compared without regard to case), is one: the first place, the
// last data.
RegistryTextParse parseRegistryText(std::string_view text);

// Writes the text so that parseRegistryText gives back exactly `text`, every
// type and byte kept, provided no name holds a CR or LF byte and no two keys
// or values of a key share a name. Lines end in LF.
std::string formatRegistryText(const RegistryText& text);

// Key paths and value names compare this way: ASCII letters without regard to case.
bool sameRegistryName(std::string_view a, std::string_view b);

}  // namespace quorvin::platform
