#include "engine/block_cleaner.h"

#include "engine/block_cleaner_paths.h"
#include "engine/clean_path.h"

namespace quorvin {

using namespace block_paths;

size_t cleanBlock(const char* in, size_t n, LineEnds ends, BlockRule rule, BlockState& state,
                  char* out) {
  const bool keep = ends == LineEnds::kKeep;
  const bool collapse = rule == BlockRule::kCollapse;
  switch (selectedCleanPath()) {
#if defined(QUORVIN_HAVE_AVX512_PATH)
    case CleanPath::kAvx512:
      return cleanBlockAvx512(in, n, keep, collapse, state, out);
#endif
#if defined(QUORVIN_HAVE_AVX2_PATH)
    case CleanPath::kAvx2:
      return cleanBlockAvx2(in, n, keep, collapse, state, out);
#endif
    default:
      break;
  }
  return static_cast<size_t>(cleanRange(in, 0, n, n, keep, collapse, state, out) - out);
}

size_t findScript(const char* in, size_t n) {
  switch (selectedCleanPath()) {
#if defined(QUORVIN_HAVE_AVX2_PATH)
    case CleanPath::kAvx512:  // the AVX2 screen, which is as fast
    case CleanPath::kAvx2:
      return findScriptAvx2(in, n);
#endif
#if defined(__SSE2__)
    case CleanPath::kSse2:
      return findScriptSse2(in, n);
#endif
    default:
      return findScriptFrom(in, 0, n);
  }
}

}  // namespace quorvin
