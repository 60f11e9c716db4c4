#include "engine/clean_path.h"

#include <atomic>

#include "engine/simd_masks.h"

namespace quorvin {

namespace {

bool supported(CleanPath path) {
  switch (path) {
    case CleanPath::kScalar:
      return true;
    case CleanPath::kSse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case CleanPath::kAvx2:
#if defined(QUORVIN_HAVE_AVX2_PATH)
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
    case CleanPath::kAvx512:
#if defined(QUORVIN_HAVE_AVX512_PATH)
      return supported(CleanPath::kAvx2) && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
#else
      return false;
#endif
  }
  return false;
}

CleanPath fastestPath() {
  for (CleanPath path : {CleanPath::kAvx512, CleanPath::kAvx2, CleanPath::kSse2}) {
    if (supported(path)) return path;
  }
  return CleanPath::kScalar;
}

std::atomic<CleanPath> activePath{fastestPath()};

}  // namespace

bool cleanPathSupported(CleanPath path) {
  return supported(path);
}

bool selectCleanPath(CleanPath path) {
  if (!supported(path)) return false;
  activePath.store(path, std::memory_order_relaxed);
  return true;
}

CleanPath selectedCleanPath() {
  return activePath.load(std::memory_order_relaxed);
}

}  // namespace quorvin
