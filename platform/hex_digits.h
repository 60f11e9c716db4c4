#pragma once
// Hexadecimal digits as the stored files and the program's output spell
// them: lower case.

namespace quorvin::platform {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a lower-case hex digit; -1 for any other byte, "A" to "F"
// included, where a reader takes only the writer's spelling.
constexpr int lowerHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of a hex digit of either case; -1 for any other byte.
constexpr int hexValue(char c) {
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : lowerHexValue(c);
}

}  // namespace quorvin::platform
