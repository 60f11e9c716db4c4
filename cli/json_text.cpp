#include "cli/json_text.h"

#include <cstdint>

#include "platform/hex_digits.h"

namespace quorvin::cli {

// The lead byte fixes the length, and cont is false past the end: E2 82 AC gives 3, but E2 82
// alone gives 0. C0 and C1 could only start overlong forms, so no range takes them and they end at
// the last return.
size_t utf8Sequence(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  uint8_t lead = b(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (lead == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (lead == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

namespace {

void appendEscape(std::string& out, uint8_t byte) {
  out += "\\u00";
  out += platform::kHexDigits[byte >> 4];
  out += platform::kHexDigits[byte & 15];
}

}  // namespace

bool isUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8Sequence(bytes.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string jsonString(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (size_t i = 0; i < bytes.size();) {
    auto byte = static_cast<uint8_t>(bytes[i]);
    size_t n = utf8Sequence(bytes.substr(i));
    if (n == 0) {
      // Only this one byte is escaped; the scan resumes at the next, so the rest of a broken
      // sequence is judged afresh.
      appendEscape(out, byte);
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(bytes.substr(i, n));
    } else if (byte == '"') {
      out += "\\\"";
    } else if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      appendEscape(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string hexBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto byte = static_cast<uint8_t>(c);
    out += platform::kHexDigits[byte >> 4];
    out += platform::kHexDigits[byte & 15];
  }
  return out;
}

}  // namespace quorvin::cli
