#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvin::test {

namespace stdfs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/quorvin-test-XXXXXX";
  // mkdtemp makes the folder and replaces the X's inside templ itself, so templ holds the real
  // name afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // Errors go into ec instead of being thrown, since a destructor must not throw.
  std::error_code ec;
  // Read-only folders would keep their entries: give every folder its write bit back.
  for (auto it = stdfs::recursive_directory_iterator(path_, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    // The mode changes before it.increment descends into the folder, so one without read or search
    // permission can still be entered. Links are left out because chmod would follow them and
    // change a folder outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      ::chmod(it->path().c_str(), 0700);
    }
  }
  ::chmod(path_.c_str(), 0700);
  stdfs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& relative) const {
  return path_ + "/" + relative;
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
  std::string full = *this / relative;
  stdfs::create_directories(stdfs::path(full).parent_path());
  writeFile(full, content);
  return full;
}

std::string TempDir::mkdir(const std::string& relative) const {
  std::string full = *this / relative;
  stdfs::create_directories(full);
  return full;
}

void pointHomeAt(const TempDir& home) {
  stdfs::create_directories(home / "config");
  stdfs::create_directories(home / "state");
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a link whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void setEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnv(const std::string& name) {
  ::unsetenv(name.c_str());
}

void makeReadOnly(const std::string& path) {
  ::chmod(path.c_str(), 0444);
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::string& workDir) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // The child must drop its copy of inPipe[1] in particular; while it held that, its own
    // standard input would never reach the end.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit skips the exit handlers and buffered output copied from the parent. 127 tells that
    // execv failed, 126 that workDir could not be entered.
    _exit(127);
  }
  close(inPipe[0]);
  // As long as the parent held a write end, read would never return 0 and the loop below would not
  // finish.
  close(outPipe[1]);
  close(errPipe[1]);
  ProcessResult result;
  size_t written = 0;
  int inFd = inPipe[1];
  // A blocking write of a large input could stall the parent while the child is itself stuck on a
  // full output pipe.
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  char buf[65536];
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
    if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // An error such as EPIPE, from a child that stopped reading, counts the input as fully
        // written, so the pipe is closed below.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      bool isOut = fds[i].fd == outPipe[0];
      if (r <= 0) {
        (isOut ? outOpen : errOpen) = false;
      } else {
        (isOut ? result.out : result.err).append(buf, static_cast<size_t>(r));
      }
    }
  }
  // The child may close both outputs before taking all its input; closing here lets it see the
  // end, so waitpid can return.
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by signal 9 gives 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

struct ChildProcess::System {
  pid_t pid;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath) {
  if (argv.empty()) throw std::invalid_argument("ChildProcess needs a program");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string output = outputPath.empty() ? std::string("/dev/null") : outputPath;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  system_ = new System{pid};
}

ChildProcess::~ChildProcess() {
  kill();
  wait();
  delete system_;
}

void ChildProcess::kill() {
  if (!waited_) ::kill(system_->pid, SIGKILL);
}

ChildProcess::Ended ChildProcess::wait() {
  if (waited_) return ended_;
  int status = 0;
  while (waitpid(system_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  waited_ = true;
  ended_.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  ended_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended_;
}

}  // namespace quorvin::test
