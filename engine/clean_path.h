#pragma once
// Which implementation of the cleaning kernels runs: the fastest that the
// processor has is chosen at start; tests and benchmarks may select another.

namespace quorvin {

enum class CleanPath { kScalar, kSse2, kAvx2 };

bool cleanPathSupported(CleanPath path);
// Selects path when supported (returns whether it did). Not for use while
// other threads are cleaning.
bool selectCleanPath(CleanPath path);
CleanPath selectedCleanPath();

}  // namespace quorvin
