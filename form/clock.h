#pragma once
// Time as the form sees it, passed in so that tests can set it.

#include <cstdint>

namespace quorvin::form {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds from any fixed start; never goes back.
  virtual int64_t milliseconds() = 0;
};

// The system's steady clock.
Clock& steadyClock();

// Says when enough time has passed since it last said so: a run's view
// updates reach the screen at most every interval, however fast files go.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(Clock& clock, int64_t intervalMs = 30)
      : clock_(clock), intervalMs_(intervalMs) {}
  // True the first time, then once the interval has passed since the last
  // true, or since the last restart after it.
  bool due();
  // Counts the interval from now: called once an update is drawn, so that
  // the time drawing takes is not taken from the run's share.
  void restart();

 private:
  Clock& clock_;
  int64_t intervalMs_;
  bool started_ = false;
  int64_t last_ = 0;
};

}  // namespace quorvin::form
