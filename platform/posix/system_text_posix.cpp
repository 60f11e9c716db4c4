/*
 * Copies the bytes unchanged in both directions, replacing what *out held, and returns true.
 */
#include "platform/system_text.h"

namespace quorvin::platform {

bool toSystemCodePage(std::string_view text, std::string* out) {
  out->assign(text);
  return true;
}

bool fromSystemCodePage(std::string_view bytes, std::string* out) {
  out->assign(bytes);
  return true;
}

}  // namespace quorvin::platform
