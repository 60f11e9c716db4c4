/*
 * Answers process questions from system calls and its arguments, keeping no state between calls.
 */
#include <sched.h>
#include <unistd.h>

#include <thread>

#include "platform/process.h"

namespace quorvin::platform {

unsigned processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the CPUs the calling thread may run on: pinned to 2 of 16, it gets 2.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

uint32_t currentProcessId() {
  return static_cast<uint32_t>(::getpid());
}

bool processEnded(uint32_t) {
  return false;
}

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace quorvin::platform
