#pragma once
// The wildcard rules of folder listings.

#include <string_view>

namespace quorvin::platform {

// Matches a wildcard mask against a name without regard to letter case:
// "*" matches any run of bytes (none included), "?" exactly one byte, and
// "*.*" matches every name, also one without a dot.
bool wildcardMatch(std::string_view mask, std::string_view name);

}  // namespace quorvin::platform
