#pragma once
// Starting quorvin-clean as a process and killing it partway, for the tests
// of what a killed run leaves: after a delay, or (POSIX) just before a
// chosen system call, so that a test can kill it before each of its calls
// in turn.

#ifndef _WIN32
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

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

#ifndef _WIN32
// Runs args under ptrace with its output thrown away, and kills it with
// SIGKILL as it enters its call-th system call (counted from 1, over all its
// threads, from the start of the program), so that the call is not made.
// A call of 0, or one past the last, lets it run to its end; `calls` then
// tells how many system calls it made.
struct SteppedRun {
  bool killed = false;
  int exitCode = -1;  // when it ended by itself
  long calls = 0;     // system calls entered, the fatal one included
};

inline SteppedRun runAndKillAtCall(const std::vector<std::string>& args, long call) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A sanitized build's leak check stops the program's threads under ptrace
  // of its own as it ends, which a traced program cannot do: it is left out
  // here, the rest of the sanitizer kept.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).starts_with("ASAN_OPTIONS=")) continue;
    env.emplace_back(*e);
  }
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "detect_leaks=0");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* null = std::freopen("/dev/null", "w", stdout);
    if (null) ::dup2(STDOUT_FILENO, STDERR_FILENO);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execve(argv[0], argv.data(), envp.data());  // stops at its start, for the tracer
    _exit(127);
  }
  SteppedRun out;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return out;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
  ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  bool sent = false;
  for (;;) {
    const pid_t tid = ::waitpid(-1, &status, __WALL);
    if (tid < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid != pid) continue;
      out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (!WIFSTOPPED(status)) continue;
    int deliver = 0;
    const int stop = WSTOPSIG(status);
    if (stop == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info = {};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY && !sent && ++out.calls == call) {
        ::kill(pid, SIGKILL);
        sent = true;
        continue;  // the kill ends it where it stands
      }
    } else if (stop != SIGTRAP && stop != SIGSTOP) {
      deliver = stop;  // a signal of the program's own
    }
    ::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  // Threads the kill ended are reaped with the process.
  while (::waitpid(-1, &status, __WALL | WNOHANG) > 0) {
  }
  return out;
}

#endif

}  // namespace quorvin::test
