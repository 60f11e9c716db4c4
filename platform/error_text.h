#pragma once
// Error numbers in words, for messages.

#include <string>

namespace quorvin::platform {

// A short description of an error number in words: the words of
// knownErrorText, else the system's own text for it.
std::string errorText(int code);

// The words for the error numbers the program meets every day, the same on
// every system; nullptr for a number without words of its own here.
const char* knownErrorText(int code);

}  // namespace quorvin::platform
