#pragma once
// Turns one text line into its cleaned form.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvin {

// The tag and script state that one file's lines share; fresh (both false)
// for every file.
struct CleanState {
  bool InTag = false;
  bool InScript = false;
};

// Plain mode (markup false): removes the spaces (0x20) at the end of the
// line, which holds no CR. Markup mode: also collapses every run of spaces outside tags to one
// space, and leaves lines of a script block as they are; updates state.
// Writes the result into out, reusing its storage.
void cleanLine(std::string_view line, bool markup, CleanState& state, std::string& out);
std::string cleanLine(std::string_view line, bool markup, CleanState& state);

// Bytes past its result that the form below may overwrite.
inline constexpr size_t kCleanSlack = 64;
// As above, into out, which has room for line.size() + kCleanSlack bytes and
// does not overlap line. Returns the length of the result.
size_t cleanLine(std::string_view line, bool markup, CleanState& state, char* out);

}  // namespace quorvin
