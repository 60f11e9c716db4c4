// The settings store's file parser on arbitrary bytes: it either loads, and
// then what it loaded writes out and reads back as the same keys and values,
// or it reports an error with a line number inside the text. What loads has
// no two keys, nor two values of a key, of one name; its table finds every
// key where it is; and each key's lines written alone are its part of the
// whole.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/registry_text.h"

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
  const std::vector<RegistryTextKey>& keys = parsed.text.keys;
  for (size_t k = 0; k < keys.size(); ++k) {
    check(parsed.keys.find(keys, keys[k].path) == k);
    for (size_t j = 0; j < k; ++j) check(!sameRegistryName(keys[j].path, keys[k].path));
    const std::vector<RegistryTextValue>& values = keys[k].values;
    for (size_t v = 0; v < values.size(); ++v)
      for (size_t j = 0; j < v; ++j) check(!sameRegistryName(values[j].name, values[v].name));
  }
  // Names holding a line break cannot be written back; nothing else may differ.
  for (const RegistryTextKey& key : keys) {
    if (hasLineBreak(key.path)) return 0;
    for (const RegistryTextValue& value : key.values) {
      if (hasLineBreak(value.name)) return 0;
    }
  }
  std::vector<size_t> starts;
  const std::string written = formatRegistryText(parsed.text, &starts);
  check(starts.size() == keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : written.size();
    check(written.compare(starts[k], end - starts[k], formatRegistryTextKey(keys[k])) == 0);
  }
  const RegistryTextParse again = parseRegistryText(written);
  check(again.ok);
  check(again.text == parsed.text);
  return 0;
}
