#pragma once
// The paths of the plain and classic kernel (cleanBlock) and of the SCRIPT
// finder, each in a file of its own, behind the dispatch in
// block_cleaner.cpp. Internal to the engine.

#include <cstddef>

#include "engine/block_cleaner.h"
#include "engine/simd_masks.h"

namespace quorvin::block_paths {

constexpr size_t kWord = 6;  // the length of SCRIPT

// Whether the six bytes at p spell the word in any letter case of a-z: a
// byte b matches a lowercase letter c exactly when (b | 0x20) == c.
inline bool wordAt(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (u[0] | 0x20) == 's' && (u[1] | 0x20) == 'c' && (u[2] | 0x20) == 'r' &&
         (u[3] | 0x20) == 'i' && (u[4] | 0x20) == 'p' && (u[5] | 0x20) == 't';
}

inline bool endsLine(char b, bool keep) {
  return b == '\r' || (keep && b == '\n');
}

// The byte-by-byte reference. cleanRange takes in[i, stop), writing at o;
// in[stop, n] may be looked at to see where a run of spaces ends.
char* cleanRange(const char* in, size_t i, size_t stop, size_t n, bool keep, bool collapse,
                 BlockState& st, char* o);
// The first word that starts at in[i] or later and lies whole in in[0, n), or n.
size_t findScriptFrom(const char* in, size_t i, size_t n);

#if defined(__SSE2__)
size_t findScriptSse2(const char* in, size_t n);
#endif

#if defined(QUORVIN_HAVE_AVX2_PATH)
size_t cleanBlockAvx2(const char* in, size_t n, bool keep, bool collapse, BlockState& st,
                      char* out);
size_t findScriptAvx2(const char* in, size_t n);
#endif

#if defined(QUORVIN_HAVE_AVX512_PATH)
size_t cleanBlockAvx512(const char* in, size_t n, bool keep, bool collapse, BlockState& st,
                        char* out);
#endif

}  // namespace quorvin::block_paths
