#include "platform/paths.h"

#include "platform/ascii.h"

namespace quorvin::platform {

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != kSeparator) out += kSeparator;
  out += name;
  return out;
}

std::string withTrailingSeparator(std::string_view folder) {
  std::string out(folder);
  if (out.empty() || out.back() != kSeparator) out += kSeparator;
  return out;
}

std::string plainPath(std::string_view path) {
#ifdef _WIN32
  for (std::string_view prefix : {"\\\\?\\", "\\\\.\\", "\\??\\"}) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view rest = path.substr(prefix.size());
    const char drive = asciiLower(rest.empty() ? '\0' : rest[0]);
    if (rest.size() >= 3 && drive >= 'a' && drive <= 'z' && rest[1] == ':' && rest[2] == '\\')
      return std::string(rest);
    if (rest.size() > 4 && equalsIgnoringAsciiCase(rest.substr(0, 4), "UNC\\"))
      return "\\\\" + std::string(rest.substr(4));
  }
#endif
  return std::string(path);
}

std::string forwardSlashPath(std::string_view path) {
  std::string out = plainPath(path);
#ifdef _WIN32
  if (out.size() >= 2 && out[1] == ':' &&
      ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z')))
    out.erase(1, 1);
  for (char& c : out)
    if (c == '\\') c = '/';
#endif
  return out;
}

std::string_view baseName(std::string_view path) {
  size_t pos = path.rfind(kSeparator);
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::string_view parentFolder(std::string_view path) {
  size_t pos = path.rfind(kSeparator);
  if (pos == std::string_view::npos) return {};
  // The root keeps its separator: "/name" gives "/", since an empty result would mean no folder
  // part.
  if (pos == 0) return path.substr(0, 1);
#ifdef _WIN32
  if (pos == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\name"
#endif
  return path.substr(0, pos);
}

}  // namespace quorvin::platform
