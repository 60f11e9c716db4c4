// wildcardMatch against a plain dynamic-programming matcher on arbitrary
// masks and names. Inputs are capped so that a matcher that backtracks
// exponentially shows up as a libFuzzer timeout rather than passing slowly.
//
// Input: the mask, a NUL byte, the name (no NUL: the name is the rest).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wildcard.h"

namespace {

constexpr size_t kMaxLength = 512;

unsigned char fold(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 0x20) : byte;
}

// "*" any run of bytes, "?" one byte, letters without regard to case.
bool plain(std::string_view mask, std::string_view name) {
  // row[j]: mask[0, i) matches name[0, j).
  std::vector<char> row(name.size() + 1, 0);
  row[0] = 1;
  for (char m : mask) {
    std::vector<char> next(name.size() + 1, 0);
    if (m == '*') {
      char any = 0;
      for (size_t j = 0; j <= name.size(); ++j) {
        any = static_cast<char>(any | row[j]);
        next[j] = any;
      }
    } else {
      for (size_t j = 1; j <= name.size(); ++j) {
        const bool same = m == '?' || fold(static_cast<unsigned char>(m)) ==
                                          fold(static_cast<unsigned char>(name[j - 1]));
        next[j] = static_cast<char>(row[j - 1] && same);
      }
    }
    row.swap(next);
  }
  return row[name.size()] != 0;
}

// As listings match: a final ".*" also stands for no extension, so "*.*"
// matches every name.
bool reference(std::string_view mask, std::string_view name) {
  if (plain(mask, name)) return true;
  return mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
         plain(mask.substr(0, mask.size() - 2), name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  const std::string_view mask = input.substr(0, split);
  const std::string_view name = input.substr(split + 1);
  if (mask.size() > kMaxLength || name.size() > kMaxLength) return 0;
  if (quorvin::platform::wildcardMatch(mask, name) != reference(mask, name)) std::abort();
  return 0;
}
