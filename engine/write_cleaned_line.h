#pragma once
// The step of the line loops that clean a text: one line through cleanLine
// into a LineWriter, straight into the writer's buffer where it fits.

#include <cstring>
#include <string>
#include <string_view>

#include "engine/line_cleaner.h"
#include "engine/text_lines.h"

namespace quorvin {

// Cleans line and appends the result and lineEnd to writer. spare holds the
// result of a line too long for the writer's room. Returns the length of the
// cleaned line (without lineEnd). Throws IoError as LineWriter does.
inline size_t writeCleanedLine(LineWriter& writer, std::string_view line, bool markup,
                               CleanState& state, std::string_view lineEnd, std::string& spare) {
  if (char* room = writer.reserve(line.size() + kCleanSlack + lineEnd.size())) {
    size_t n = cleanLine(line, markup, state, room);
    if (!lineEnd.empty()) std::memcpy(room + n, lineEnd.data(), lineEnd.size());
    writer.commit(n + lineEnd.size());
    return n;
  }
  cleanLine(line, markup, state, spare);
  writer.writeLine(spare, lineEnd);
  return spare.size();
}

}  // namespace quorvin
