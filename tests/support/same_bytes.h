#pragma once
// Comparing file contents in tests without printing them whole: a failure
// tells both sizes, the first offset at which they differ and a short,
// escaped excerpt of each side there. Contents of gigabytes stay cheap to
// report.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace quorvin::test {

// A few bytes of s from offset on, with every byte outside printable ASCII
// written as \xHH.
inline std::string excerptAt(std::string_view s, size_t offset, size_t length = 24) {
  std::string out;
  const size_t end = std::min(s.size(), offset + length);
  for (size_t i = std::min(offset, s.size()); i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (end < s.size()) out += "...";
  return out;
}

// Use as EXPECT_TRUE(sameBytes(actual, expected)).
inline ::testing::AssertionResult sameBytes(std::string_view actual, std::string_view expected) {
  const size_t common = std::min(actual.size(), expected.size());
  const size_t at = static_cast<size_t>(
      std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first -
      actual.begin());
  if (at == common && actual.size() == expected.size()) return ::testing::AssertionSuccess();
  const size_t from = at > 8 ? at - 8 : 0;
  return ::testing::AssertionFailure()
         << "contents differ: actual " << actual.size() << " bytes, expected " << expected.size()
         << " bytes, first difference at offset " << at << "\n  actual   from " << from << ": \""
         << excerptAt(actual, from) << "\"\n  expected from " << from << ": \""
         << excerptAt(expected, from) << "\"";
}

}  // namespace quorvin::test
