#pragma once
// Which implementation of the cleaning kernels runs: the fastest that the
// processor has is chosen at start; tests and benchmarks may select another.

namespace quorvin {

// kAvx512: AVX2, and AVX-512 (with VBMI2) where it is faster.
enum class CleanPath { kScalar, kSse2, kAvx2, kAvx512 };

bool cleanPathSupported(CleanPath path);
// Selects path when supported (returns whether it did). Not for use while
// other threads are cleaning.
bool selectCleanPath(CleanPath path);
CleanPath selectedCleanPath();

}  // namespace quorvin
