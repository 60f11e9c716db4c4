#pragma once
// Names as text output prints them: one a line, and nothing in them that a
// terminal would take for a command.

#include <string>
#include <string_view>

namespace quorvin::cli {

// name with the bytes escaped that `ls --quoting-style=escape` escapes for
// control: \a \b \t \n \v \f \r for those, \ooo (three octal digits) for
// every other control byte, DEL and C1 control (a lone byte 0x80 to 0x9F or
// its UTF-8 form), and a backslash doubled where it is no separator (POSIX).
// Every other byte stays as it is.
std::string shownName(std::string_view name);

}  // namespace quorvin::cli
