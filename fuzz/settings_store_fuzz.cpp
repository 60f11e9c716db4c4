// The settings store's file parser on arbitrary bytes: it either loads, and
// then what it loaded writes out and reads back as the same keys and values,
// or it reports an error with a line number inside the text.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool hasLineBreak(std::string_view name) {
  return name.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvin::platform;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const RegistryTextParse parsed = parseRegistryText(input);
  if (!parsed.ok) {
    const long lines = std::count(input.begin(), input.end(), '\n') + 1;
    check(parsed.line >= 1 && parsed.line <= lines);
    check(!parsed.error.empty());
    return 0;
  }
  // Names holding a line break cannot be written back; nothing else may differ.
  for (const RegistryTextKey& key : parsed.text.keys) {
    if (hasLineBreak(key.path)) return 0;
    for (const RegistryTextValue& value : key.values) {
      if (hasLineBreak(value.name)) return 0;
    }
  }
  const RegistryTextParse again = parseRegistryText(formatRegistryText(parsed.text));
  check(again.ok);
  check(again.text == parsed.text);
  return 0;
}
