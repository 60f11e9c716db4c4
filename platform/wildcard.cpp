#include "platform/wildcard.h"

#include "platform/ascii.h"

namespace quorvin::platform {
namespace {

// "*" and "?" matching with one point of return for the latest star, which
// is enough: a later star can always absorb what an earlier one would.
bool plainMatch(std::string_view mask, std::string_view name) {
  size_t m = 0, n = 0;
  size_t starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() && (mask[m] == '?' || asciiLower(mask[m]) == asciiLower(name[n]))) {
      ++m;
      ++n;
    } else if (starM != std::string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

bool wildcardMatch(std::string_view mask, std::string_view name) {
  if (plainMatch(mask, name)) return true;
  // As on Windows, a final ".*" also stands for no extension at all.
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*") {
    return plainMatch(mask.substr(0, mask.size() - 2), name);
  }
  return false;
}

}  // namespace quorvin::platform
