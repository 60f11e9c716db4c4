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
// ignored; either LF or CR LF ends a line. Pure functions over bytes, each in
// time linear in the length of the text.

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

// Key paths and value names compare this way: ASCII letters without regard to case.
bool sameRegistryName(std::string_view a, std::string_view b);
// A hash of the name that is the same for any two names sameRegistryName holds for.
uint64_t registryNameHash(std::string_view name);

// Finds an item of a vector (a key by its path, a value by its name) by its
// name, as sameRegistryName compares, in constant time on average. It holds
// places, not names: the vector it was filled from is passed to each call.
template <class Item, std::string Item::*name>
class RegistryNameIndex {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // The place in items of the item named n, or npos.
  size_t find(const std::vector<Item>& items, std::string_view n) const {
    if (slots_.empty()) return npos;
    const uint64_t hash = registryNameHash(n);
    for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.place == 0) return npos;
      if (slot.hash == hash && sameRegistryName(items[slot.place - 1].*name, n))
        return slot.place - 1;
    }
  }

  // Records items[at], which no other recorded item shares its name with.
  void add(const std::vector<Item>& items, size_t at) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    put(registryNameHash(items[at].*name), at);
  }

  void clear() {
    slots_.clear();
    count_ = 0;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    size_t place = 0;  // the place + 1; 0 for an empty slot
  };

  void put(uint64_t hash, size_t at) {
    size_t i = hash & (slots_.size() - 1);
    while (slots_[i].place != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = {hash, at + 1};
    ++count_;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : 2 * old.size(), Slot{});
    count_ = 0;
    for (const Slot& slot : old)
      if (slot.place != 0) put(slot.hash, slot.place - 1);
  }

  std::vector<Slot> slots_;  // a power of two of them, at most half in use
  size_t count_ = 0;
};

using RegistryKeyIndex = RegistryNameIndex<RegistryTextKey, &RegistryTextKey::path>;
using RegistryValueIndex = RegistryNameIndex<RegistryTextValue, &RegistryTextValue::name>;

struct RegistryTextParse {
  bool ok = false;
  RegistryText text;      // when ok
  RegistryKeyIndex keys;  // when ok: finds a key of text by its path
  int line = 0;           // when not ok: the line, counted from 1, where the text went wrong
  std::string error;      // when not ok: what is wrong there
};

// Reads the text. A key written twice, or a value written twice in one key
// (names compared without regard to case), is one: the first place, the
// last data.
RegistryTextParse parseRegistryText(std::string_view text);

// Writes the text so that parseRegistryText gives back exactly `text`, every
// type and byte kept, provided no name holds a CR or LF byte and no two keys
// or values of a key share a name. Lines end in LF. keyStarts, when not null,
// receives where each key's lines begin in the result.
std::string formatRegistryText(const RegistryText& text, std::vector<size_t>* keyStarts = nullptr);
// The lines formatRegistryText writes for one key, its blank line included.
std::string formatRegistryTextKey(const RegistryTextKey& key);

}  // namespace quorvin::platform
