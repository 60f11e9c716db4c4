/*
 * Escapes a name for one-line text output. shownName steps through it with utf8Sequence, copies
 * well-formed multibyte characters whole except the C1 controls, and leaves single control bytes
 * to appendControl, which falls back on octal.
 */
#include "cli/name_text.h"

#include <cstdint>

#include "cli/json_text.h"
#include "platform/paths.h"

namespace quorvin::cli {
namespace {

// Splits the byte into two, three and three bits: 0x1B gives 0, 3 and 3, printed as \033.
void appendOctal(std::string& out, uint8_t byte) {
  out += '\\';
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

void appendControl(std::string& out, uint8_t byte) {
  switch (byte) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      appendOctal(out, byte);
  }
}

}  // namespace

std::string shownName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const auto byte = static_cast<uint8_t>(name[i]);
    const size_t n = utf8Sequence(name.substr(i));
    if (n == 2 && byte == 0xC2 && static_cast<uint8_t>(name[i + 1]) < 0xA0) {
      // Both bytes are escaped: U+0085 is C2 85 and comes out as \302\205.
      appendOctal(out, byte);  // U+0080 to U+009F
      appendOctal(out, static_cast<uint8_t>(name[i + 1]));
    } else if (n > 1) {
      out.append(name.substr(i, n));
    } else if (byte < 0x20 || byte == 0x7F || (n == 0 && byte >= 0x80 && byte < 0xA0)) {
      appendControl(out, byte);
    } else if (byte == '\\' && platform::kSeparator != '\\') {
      // Doubled, so that a backslash in the name cannot be read as the start of an escape.
      out += "\\\\";
    } else {
      out += static_cast<char>(byte);
    }
    // n is 0 for a stray byte; the step of 1 keeps the loop moving.
    i += n > 1 ? n : 1;
  }
  return out;
}

}  // namespace quorvin::cli
