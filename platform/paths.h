#pragma once
// Path spelling.

#include <string>
#include <string_view>

namespace quorvin::platform {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// folder + name with one separator between them, unless folder already ends
// in one (a drive root comes that way).
std::string joinPath(std::string_view folder, std::string_view name);

// The folder with a separator at its end, added only when it has none.
std::string withTrailingSeparator(std::string_view folder);

// The part of path after its last separator.
std::string_view baseName(std::string_view path);

// The part of path before its last separator ("" when it has none; the root
// itself for a name directly in the root).
std::string_view parentFolder(std::string_view path);

// The plain spelling of a path that names a drive's or a share's file in
// the long form or the device namespace: on Windows "\\?\C:\a",
// "\\.\C:\a" and "\\??\C:\a" give "C:\a", "\\?\UNC\server\share\a"
// gives "\\server\share\a". Any other path, and every path on POSIX, as
// it is.
std::string plainPath(std::string_view path);

// The path with "/" between its steps, as a diff names files: on Windows
// without a drive's colon or the long form's prefix (C:\E\x.htm gives
// C/E/x.htm, \\server\share\x gives //server/share/x); on POSIX the path
// as it is.
std::string forwardSlashPath(std::string_view path);

}  // namespace quorvin::platform
