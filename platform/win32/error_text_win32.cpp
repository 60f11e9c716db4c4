#include <windows.h>

#include <string>

#include "platform/ascii.h"
#include "platform/error_text.h"
#include "platform/file_system.h"
#include "platform/win32/wide.h"

namespace quorvin::platform {
namespace {

// The system's own words for an error, in the user's language, without the
// line end and the full stop that the system puts after them.
std::string systemText(int code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n > 0 && buf) out = win32::fromWide(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  while (!out.empty() &&
         (out.back() == '\r' || out.back() == '\n' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  if (!out.empty()) out[0] = asciiLower(out[0]);
  return out;
}

}  // namespace

std::string errorText(int code) {
  if (const char* known = knownErrorText(code)) return known;
  std::string text = systemText(code);
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace quorvin::platform
