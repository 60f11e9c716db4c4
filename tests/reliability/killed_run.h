#pragma once
// Starting quorvin-clean as a process and killing it partway, for the tests
// of what a killed run leaves.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace quorvin::test {

struct KilledRun {
  bool killed = false;  // the kill ended it, not the run itself
  int exitCode = -1;    // when it ended by itself
  std::chrono::microseconds took{0};
};

// Runs args (args[0] the program) with its output thrown away; sends SIGKILL
// after delay unless delay is negative.
inline KilledRun runAndKill(const std::vector<std::string>& args, std::chrono::microseconds delay) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* null = std::freopen("/dev/null", "w", stdout);
    if (null) ::dup2(STDOUT_FILENO, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  if (delay.count() >= 0) {
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  KilledRun out;
  out.took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace quorvin::test
