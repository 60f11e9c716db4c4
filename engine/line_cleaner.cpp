#include "engine/line_cleaner.h"

#include <cstring>

#include "engine/block_cleaner.h"

namespace quorvin {

namespace {

static_assert(kBlockSlack <= kCleanSlack);

// Length of the line without its trailing spaces (0x20 only).
size_t trimmedLength(std::string_view line) {
  size_t n = line.size();
  while (n > 0 && line[n - 1] == ' ') --n;
  return n;
}

// The trimmed text of a line, by the kernel that cleans blocks: the line
// holds no CR, so nothing is added and out needs room for its size plus
// kBlockSlack.
size_t cleanTrimmed(std::string_view text, bool markup, CleanState& state, char* out) {
  if (!markup || text.empty()) {
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    return text.size();
  }
  if (findScript(text.data(), text.size()) < text.size()) state.InScript = !state.InScript;
  if (state.InScript) {
    std::memcpy(out, text.data(), text.size());
    return text.size();
  }
  BlockState block;
  block.inTag = state.InTag;
  const size_t n =
      cleanBlock(text.data(), text.size(), LineEnds::kSystem, BlockRule::kCollapse, block, out);
  state.InTag = block.inTag;
  return n;
}

}  // namespace

size_t cleanLine(std::string_view line, bool markup, CleanState& state, char* out) {
  return cleanTrimmed(line.substr(0, trimmedLength(line)), markup, state, out);
}

void cleanLine(std::string_view line, bool markup, CleanState& state, std::string& out) {
  // The line may lie inside out; work from a copy then.
  if (!out.empty() && line.data() >= out.data() && line.data() < out.data() + out.size()) {
    std::string copy(line);
    cleanLine(copy, markup, state, out);
    return;
  }
  const std::string_view text = line.substr(0, trimmedLength(line));
  // Only the part beyond out's current size is zero-filled by resize.
  out.resize(text.size() + kBlockSlack);
  out.resize(cleanTrimmed(text, markup, state, out.data()));
}

std::string cleanLine(std::string_view line, bool markup, CleanState& state) {
  std::string out;
  cleanLine(line, markup, state, out);
  return out;
}

}  // namespace quorvin
