#pragma once
// The Windows error number of a failed POSIX call.

#include <string_view>

namespace quorvin::platform::posix {

// Failures with no Windows counterpart: this bit set, errno in the low bits.
inline constexpr int kErrnoBase = 0x20000000;

// The Windows error number for errno value e of a call on path. ENOENT gives
// 3 when a folder of the path is missing and 2 when only the last name is.
int errorFromErrno(int e, std::string_view path = {});

}  // namespace quorvin::platform::posix
