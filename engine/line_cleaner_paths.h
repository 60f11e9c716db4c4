// The paths of the markup cleaner, one file each, behind the dispatch in
// line_cleaner.cpp: the byte-by-byte reference, SSE2 and AVX2.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/line_cleaner.h"
#include "engine/simd_masks.h"

namespace quorvin::line_paths {

// A byte b matches a lowercase letter c of the word exactly when b, with
// a-z made capital, equals c made capital; for letters that is (b | 0x20) == c.
inline bool matchesWordAt(const unsigned char* p) {
  return (p[0] | 0x20) == 's' && (p[1] | 0x20) == 'c' && (p[2] | 0x20) == 'r' &&
         (p[3] | 0x20) == 'i' && (p[4] | 0x20) == 'p' && (p[5] | 0x20) == 't';
}

constexpr size_t kWord = 6;  // the length of SCRIPT

// Whether SCRIPT starts at one of p[i..last], checked one start at a time.
bool containsScriptFrom(const unsigned char* p, size_t i, size_t last);

// Whether the word SCRIPT occurs in the line, in any letter case of a-z.
bool containsScriptScalar(std::string_view line);
// The collapsing pass over in[0, n) into out, which has room for n + 16
// bytes; state is whether the pass is inside a tag. Returns the result's length.
size_t collapseScalar(const char* in, size_t n, char* out, bool& state);

#if defined(__SSE2__)
bool containsScriptSse2(std::string_view line);
size_t collapseSse2(const char* in, size_t n, char* out, bool& state);
#endif

#if defined(QUORVIN_HAVE_AVX2_PATH)
// Markup mode on the trimmed text: the script rule, then the collapsing
// pass, in one pass over the text where the line is not in a script block.
// Writes at most 64 bytes past the result.
size_t cleanMarkupAvx2(std::string_view text, CleanState& state, char* out);
#endif

}  // namespace quorvin::line_paths
