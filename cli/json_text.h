#pragma once
// JSON text for byte strings that need not be UTF-8.

#include <string>
#include <string_view>

namespace quorvin::cli {

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isUtf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at the start of bytes (not
// empty), or 0 when it starts with none.
size_t utf8Sequence(std::string_view bytes);

// bytes as a quoted JSON string: well-formed UTF-8 sequences as they are,
// every other byte B as \u00BB (the character its Latin-1 reading names),
// control characters, '"' and '\' escaped.
std::string jsonString(std::string_view bytes);

// bytes in lower-case hexadecimal, two digits a byte.
std::string hexBytes(std::string_view bytes);

}  // namespace quorvin::cli
