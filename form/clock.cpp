#include "form/clock.h"

#include <chrono>

namespace quorvin::form {

Clock& steadyClock() {
  struct Steady : Clock {
    int64_t milliseconds() override {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    }
  };
  static Steady clock;
  return clock;
}

bool ProgressThrottle::due() {
  const int64_t now = clock_.milliseconds();
  // last_ moves only on a true result: with 30 ms, calls at 0, 20 and 35 give true, false, true.
  if (started_ && now - last_ < intervalMs_) return false;
  started_ = true;
  last_ = now;
  return true;
}

void ProgressThrottle::restart() {
  if (started_) last_ = clock_.milliseconds();
}

}  // namespace quorvin::form
