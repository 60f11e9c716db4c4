#include "platform/names.h"

#include <cstring>
#include <string>

namespace quorvin::platform {
namespace {

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", and "COM" or "LPT" with a
// digit or a superscript one, two or three: the device names Windows keeps.
bool isDeviceName(std::string_view base) {
  std::string key;
  for (char c : base) key += upper(c);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (key == device) return true;
  if (key.size() < 4 || (key.compare(0, 3, "COM") != 0 && key.compare(0, 3, "LPT") != 0))
    return false;
  const std::string_view number = std::string_view(key).substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

const char* windowsNameProblem(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return nullptr;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"/\\|?*", c))
      return kNameWindowsCannotOpen;
  }
  // The system reads a device name up to the first dot, without the
  // spaces before it.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (isDeviceName(base)) return kReservedDeviceName;
  if (name.back() == '.' || name.back() == ' ') return kNameWindowsCannotOpen;
  return nullptr;
}

const char* nameProblem(std::string_view name) {
#ifdef _WIN32
  return windowsNameProblem(name);
#else
  (void)name;
  return nullptr;
#endif
}

}  // namespace quorvin::platform
