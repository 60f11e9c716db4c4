#pragma once
// Test helpers: a temporary folder removed at the end of the test, whole-file
// reads and writes, and running a program as a process.

#include <string>
#include <vector>

namespace quorvin::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();  // removes the folder and everything in it (also read-only files)
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path, without a trailing separator.
  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string operator/(const std::string& relative) const;
  // Writes a file (creating its folders), returns its path.
  std::string write(const std::string& relative, const std::string& content) const;
  // Makes a folder (and its parents), returns its path.
  std::string mkdir(const std::string& relative) const;

 private:
  std::string path_;
};

// Points HOME, XDG_CONFIG_HOME and XDG_STATE_HOME at folders inside home,
// and Qt at its offscreen platform, so that no test touches the real home.
void pointHomeAt(const TempDir& home);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool exists(const std::string& path);

// Sets an environment variable of this process, seen also by the programs it starts.
void setEnv(const std::string& name, const std::string& value);
// Removes an environment variable of this process.
void unsetEnv(const std::string& name);

// Makes a file read-only as the platform's read-only rule sees it: no write
// permission on POSIX (mode 0444), the read-only attribute on Windows.
void makeReadOnly(const std::string& path);

struct ProcessResult {
  int exitCode = -1;  // 128 + signal when killed by one
  std::string out;
  std::string err;
};

// Runs argv[0] with the arguments, feeding input to its standard input.
// workDir, when not empty, is its current folder.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         const std::string& workDir = {});

// A program started as a process of its own and left running, for tests
// that run several at once or end one partway.
class ChildProcess {
 public:
  // Starts argv[0] with the arguments. Its standard output and error go to
  // the file outputPath (made or emptied), or nowhere when that is empty;
  // its standard input is empty.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath = {});
  ~ChildProcess();  // kills it when it is still running, and waits for it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Ends it at once, with no chance to tidy up (SIGKILL, TerminateProcess),
  // unless it has ended already.
  void kill();

  struct Ended {
    bool killed = false;  // kill() ended it, not the program itself
    int exitCode = -1;    // when it ended by itself
  };
  // Waits until it has ended.
  Ended wait();

 private:
  struct System;  // the process as the system knows it
  System* system_;
  bool waited_ = false;
  Ended ended_;
};

#ifdef _WIN32
// Runs argv[0] with the arguments, its standard input the file inputFile
// itself (a seekable input, as a shell's "< file" gives).
ProcessResult runProcessReading(const std::vector<std::string>& argv, const std::string& inputFile);
#endif

}  // namespace quorvin::test
