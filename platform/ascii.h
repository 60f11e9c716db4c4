#pragma once
// Letter case of the ASCII letters A-Z and a-z alone: names, keys and masks
// compare this way on every system, and every other byte (a code page's or
// UTF-8's) stays as it is.

#include <string>
#include <string_view>

namespace quorvin::platform {

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// s with A-Z made a-z.
inline std::string asciiLowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// Whether a and b are equal but for the case of ASCII letters.
constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

}  // namespace quorvin::platform
