#pragma once
// The self-updating line on standard error that tells how far a run is:
// files done of total, bytes, rate. Drawn only while standard error is a
// terminal; otherwise every call does nothing.

#include <chrono>
#include <cstdint>

namespace quorvin::cli {

class ProgressLine {
 public:
  // enabled: the caller wants a progress line; it is drawn only when
  // standard error is also a terminal.
  explicit ProgressLine(bool enabled);
  ~ProgressLine();  // erases the line

  bool active() const { return active_; }
  // total is what the walk has found so far; totalFinal once it is complete.
  // Redraws at most ten times a second, and always when done == total.
  void update(uint64_t done, uint64_t total, bool totalFinal, int64_t bytes);
  // Erases the line (before other output goes to the terminal).
  void erase();
  // Draws the line again after erase().
  void redraw();

 private:
  void draw();

  bool active_;
  bool drawn_ = false;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  bool totalFinal_ = false;
  int64_t bytes_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace quorvin::cli
