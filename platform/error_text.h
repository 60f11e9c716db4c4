#pragma once
// The words for the error numbers the program meets every day, the same on
// every system; each platform's errorText falls back to the system's own.

namespace quorvin::platform {

// nullptr for a number without words of its own here.
const char* knownErrorText(int code);

}  // namespace quorvin::platform
