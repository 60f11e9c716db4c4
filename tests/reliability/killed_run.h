#pragma once
// Starting quorvin-clean as a process and killing it partway, for the tests
// of what a killed run leaves.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quorvin::test {

struct KilledRun {
  bool killed = false;  // the kill ended it, not the run itself
  int exitCode = -1;    // when it ended by itself
  std::chrono::microseconds took{0};
};

// Runs args (args[0] the program) with its output thrown away; kills it
// after delay unless delay is negative.
inline KilledRun runAndKill(const std::vector<std::string>& args, std::chrono::microseconds delay) {
  const auto start = std::chrono::steady_clock::now();
  ChildProcess child(args);
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    child.kill();
  }
  const ChildProcess::Ended ended = child.wait();
  KilledRun out;
  out.took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  out.killed = ended.killed;
  out.exitCode = ended.exitCode;
  return out;
}

}  // namespace quorvin::test
