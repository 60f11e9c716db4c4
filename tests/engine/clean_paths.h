#pragma once
// Choosing one path of the cleaners (scalar, SSE2, AVX2) for a test.

#include "engine/clean_path.h"

namespace quorvin::test {

// Selects a path of the cleaners for one test, and puts the one chosen at
// start back afterwards.
class PathSelection {
 public:
  explicit PathSelection(CleanPath path) : saved_(selectedCleanPath()) {
    selected_ = selectCleanPath(path);
  }
  ~PathSelection() { selectCleanPath(saved_); }
  PathSelection(const PathSelection&) = delete;
  PathSelection& operator=(const PathSelection&) = delete;
  // False when this processor lacks the path; the one chosen at start stays.
  bool selected() const { return selected_; }

 private:
  CleanPath saved_;
  bool selected_ = false;
};

inline const char* pathName(CleanPath path) {
  switch (path) {
    case CleanPath::kScalar:
      return "scalar";
    case CleanPath::kSse2:
      return "SSE2";
    case CleanPath::kAvx2:
      return "AVX2";
    case CleanPath::kAvx512:
      return "AVX512";
  }
  return "?";
}

}  // namespace quorvin::test
