#pragma once
// The system code page, where it differs from the program's own spelling of
// names and messages. On Windows the program spells them in UTF-8, while
// files and streams that other programs read in the old way (the backup
// list, a pipe) hold the system's ANSI code page; on POSIX both are the
// bytes as they are.

#include <string>
#include <string_view>

namespace quorvin::platform {

// The code page's bytes for text; false when a character of it has none
// there (nothing is ever best-fitted or replaced) or text is no UTF-8.
bool toSystemCodePage(std::string_view text, std::string* out);
// The program's spelling of code-page bytes; false when they are no text
// of the code page.
bool fromSystemCodePage(std::string_view bytes, std::string* out);

}  // namespace quorvin::platform
