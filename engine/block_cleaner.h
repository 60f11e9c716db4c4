#pragma once
// Cleans a block of text under one rule, many lines in one pass: the block
// holds whole lines, or part of one line, and their line ends.

#include <cstddef>
#include <cstdint>

#include "engine/text_lines.h"

namespace quorvin {

enum class BlockRule {
  kTrim,      // the spaces at the end of each line go (plain mode, script lines)
  kCollapse,  // also every run of spaces outside tags becomes one (markup mode)
};

// What a block passes on to the next part of the same text.
struct BlockState {
  bool inTag = false;       // kCollapse: between a '<' and the next '>'
  bool afterSpace = false;  // kCollapse: the last byte outside tags on this line was a space
  int64_t addedLf = 0;      // LF bytes added after a lone CR (LineEnds::kSystem)
};

// Bytes past its result that cleanBlock may overwrite.
inline constexpr size_t kBlockSlack = 64;

// Cleans in[0, n) into out and returns the length of the result. A CR ends
// a line, and with LineEnds::kKeep an LF does too; line ends are copied,
// and with kSystem a CR that no LF follows gains one. The caller keeps to:
// in[n - 1] is no space (a run of spaces at the end of a part is held back
// by the caller, so every run in the block ends inside it); in[n] is read
// when in[n - 1] is a CR (it tells whether an LF follows); out, which does
// not overlap in, has room for 2 * n + kBlockSlack bytes.
size_t cleanBlock(const char* in, size_t n, LineEnds ends, BlockRule rule, BlockState& state,
                  char* out);

// The place of the first word SCRIPT, in any letter case of a-z, that lies
// whole in in[0, n); n when there is none.
size_t findScript(const char* in, size_t n);

}  // namespace quorvin
