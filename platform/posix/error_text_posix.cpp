/*
 * Gives the text for an error number: a known Windows text first, then the system's text for an
 * errno packed under kErrnoBase, and last the bare number.
 */
#include <cstring>
#include <string>

#include "platform/ascii.h"
#include "platform/error_text.h"
#include "platform/posix/error_numbers.h"

namespace quorvin::platform {

namespace {

// strerror_r comes in two shapes; both give a thread-safe text.
[[maybe_unused]] const char* pickText(int rc, const char* buf) {
  return rc == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* pickText(const char* text, const char*) {
  return text;
}

std::string errnoText(int e) {
  char buf[256] = {};
  // The return type of strerror_r picks the overload; its pointer form may leave buf unused.
  const char* text = pickText(::strerror_r(e, buf, sizeof buf), buf);
  std::string out = text && *text ? text : "error " + std::to_string(e);
  if (!out.empty()) out[0] = asciiLower(out[0]);
  return out;
}

}  // namespace

std::string errorText(int code) {
  if (const char* known = knownErrorText(code)) return known;
  if ((code & ~0xFFFF) == posix::kErrnoBase) return errnoText(code & 0xFFFF);
  return "error " + std::to_string(code);
}

}  // namespace quorvin::platform
