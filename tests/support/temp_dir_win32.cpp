// The test helpers of temp_dir.h on Windows, with the Win32 API. Paths
// are UTF-8, as the file layer spells them, and reach the system in their
// long form, so that a test can make any name and any length the program
// must handle.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/win32/wide.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {
namespace {

namespace w32 = platform::win32;

// Turns malformed UTF-8 into an exception, so a mistyped name stops the test instead of reaching
// the system altered.
std::wstring wide(const std::string& utf8) {
  std::wstring out;
  if (!w32::toWide(utf8, &out)) throw std::runtime_error("not UTF-8: " + utf8);
  return out;
}

// The long form of a path, for the system.
std::wstring longForm(const std::string& path) {
  std::wstring out;
  if (w32::longPath(path, &out) != 0) throw std::runtime_error("no long form for " + path);
  return out;
}

std::string backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// A path from the build, such as "/work/build/cli/quorvin-clean.exe" when
// cross-built on a POSIX host, names a file on the drive this test program
// was started from (Wine's Z:, which shows the host's root). Other paths
// are as given.
std::string hostPath(const std::string& path) {
  // Only a single leading slash marks a path from the build. A path starting with two slashes, a
  // relative one, one with a drive letter and the empty string all come back unchanged.
  if (path.size() < 2 || path[0] != '/' || path[1] == '/') return path;
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // With the test program at Z:\work\t.exe, self[1] is the colon and "Z:" is taken, so
  // "/work/a.exe" becomes "Z:\work\a.exe". A module path without a drive letter in front falls
  // back to "Z:".
  std::string drive =
      n >= 2 && self[1] == L':' ? w32::fromWide(std::wstring_view(self, 2)) : std::string("Z:");
  return drive + backslashed(path);
}

// path in its long form, so that every name and depth goes.
void removeTree(const std::wstring& path) {
  // Works depth first, because RemoveDirectoryW only takes an empty folder. Failures are not
  // reported: whatever cannot be deleted stays, and so do the folders above it.
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = path + L"\\" + name;
      // DeleteFileW refuses a read-only file, so the attributes are reset first. The test below
      // uses the attributes found by the search, which this call does not change.
      SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A folder that is a reparse point is not entered, as that would delete the contents of the
      // link's target. It falls to the branch below, which removes just the link.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        removeTree(full);
      } else if (!DeleteFileW(full.c_str())) {
        RemoveDirectoryW(full.c_str());  // a link to a folder
      }
    } while (FindNextFileW(h, &found));
    // The search must be closed before the folder is removed, since an open search handle can hold
    // the folder in place.
    FindClose(h);
  }
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(path.c_str());
}

// Makes the missing parents first by calling itself. For "C:\t\a\b" with only "C:\t" there, the
// calls go down to "C:\t", which exists and returns at once; then "C:\t\a" and "C:\t\a\b" are made
// on the way back.
void makeFolders(const std::string& path) {
  if (path.empty()) return;
  DWORD a = GetFileAttributesW(longForm(path).c_str());
  if (a != INVALID_FILE_ATTRIBUTES) return;
  size_t sep = path.find_last_of('\\');
  // Stops short of the drive: in "C:\x" the character before the separator is a colon, so "C:"
  // alone is never asked for.
  if (sep != std::string::npos && sep > 0 && path[sep - 1] != ':') makeFolders(path.substr(0, sep));
  CreateDirectoryW(longForm(path).c_str(), nullptr);
}

// The command line that gives argv back to a program that splits its
// command line as the C runtime does.
std::string quoteArgument(const std::string& arg) {
  // An argument without blanks or quotes goes as it is, even with backslashes, which are special
  // only in front of a quote. An empty one needs its pair of quotes, or it would vanish from the
  // command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote itself, so one
    // backslash and a quote become three backslashes and a quote. Before other characters they
    // stay as counted.
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// Ends when ReadFile fails, as it does once the last write handle of the pipe is closed. The
// caller must therefore have closed its own copy of the write end.
void drain(HANDLE h, std::string* out) {
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out->append(buf, got);
}

}  // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  std::string folder = w32::fromWide(std::wstring_view(base, n));
  // GetTempPathW ends the path with a backslash; it is dropped because name brings its own.
  if (folder.back() == '\\') folder.pop_back();
  // Shared by all TempDir objects of the process, so two made within the same tick still get
  // different names.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "\\quorvin-test-%lu-%lu-%u",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(GetTickCount()), counter.fetch_add(1));
    std::string candidate = folder + name;
    // Creation fails when the name is taken, so success means the folder is new and the destructor
    // may delete it. Only a taken name is worth another attempt; other errors end the loop.
    if (CreateDirectoryW(wide(candidate).c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  removeTree(longForm(path_));
}

std::string TempDir::operator/(const std::string& relative) const {
  return path_ + "\\" + backslashed(relative);
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
  std::string full = *this / relative;
  size_t sep = full.find_last_of('\\');
  // operator/ puts a backslash after path_, so sep is found in any case.
  makeFolders(full.substr(0, sep));
  writeFile(full, content);
  return full;
}

std::string TempDir::mkdir(const std::string& relative) const {
  std::string full = *this / relative;
  makeFolders(full);
  return full;
}

std::string readFile(const std::string& path) {
  HANDLE h = CreateFileW(longForm(hostPath(path)).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot read " + path);
  std::string content;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) content.append(buf, got);
  CloseHandle(h);
  return content;
}

void writeFile(const std::string& path, const std::string& content) {
  HANDLE h = CreateFileW(longForm(hostPath(path)).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  DWORD written = 0;
  // Empty content skips the call and leaves written at 0, which matches its size. The size passes
  // through a DWORD, so content of 4 GiB or more is written short and the count check below
  // throws.
  const BOOL ok =
      content.empty() ||
      WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(h);
  if (!ok || written != content.size()) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
  return GetFileAttributesW(longForm(hostPath(path)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void setEnv(const std::string& name, const std::string& value) {
  // The C runtime keeps a copy of the environment for getenv; the process's
  // own block is what started programs inherit. Both change.
  _putenv_s(name.c_str(), value.c_str());
  SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

void unsetEnv(const std::string& name) {
  // An empty value makes _putenv_s remove the variable from the runtime's copy; the null pointer
  // below does the same for the process's block.
  _putenv_s(name.c_str(), "");
  SetEnvironmentVariableW(wide(name).c_str(), nullptr);
}

void makeReadOnly(const std::string& path) {
  const std::wstring full = longForm(hostPath(path));
  DWORD a = GetFileAttributesW(full.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) throw std::runtime_error("no file " + path);
  // The flag is added to the attributes already there, so a hidden file stays hidden.
  if (!SetFileAttributesW(full.c_str(), a | FILE_ATTRIBUTE_READONLY))
    throw std::runtime_error("cannot make " + path + " read-only");
}

namespace {

// runProcess, with standard input read from inputFile instead when that is
// an open handle.
ProcessResult startAndCollect(const std::vector<std::string>& argv, const std::string& input,
                              const std::string& workDir, HANDLE inputFile) {
  if (argv.empty()) throw std::invalid_argument("runProcess needs a program");
  // Makes both ends of each pipe inheritable; the parent's ends lose the flag again below. A child
  // that inherited inWrite would keep its own input from ever ending.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0) ||
      !CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  // Only the child's ends are inherited.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  const std::string program = hostPath(argv[0]);
  std::string commandLine = quoteArgument(program);
  for (size_t i = 1; i < argv.size(); ++i) commandLine += " " + quoteArgument(argv[i]);
  std::wstring line = wide(commandLine);  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inputFile != INVALID_HANDLE_VALUE ? inputFile : inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  // An empty workDir stays empty through hostPath and wide, and the null pointer then gives the
  // child this process's current folder.
  const std::wstring dir = wide(hostPath(workDir));
  BOOL started = CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                nullptr, dir.empty() ? nullptr : dir.c_str(), &startup, &process);
  // The child has its own copies by now. With outWrite or errWrite still open here, the drains
  // would never see the end of their pipes.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  ProcessResult result;
  if (!started) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    // A program that cannot be started is reported as 127 with empty output, not thrown, like a
    // failed execv on POSIX.
    result.exitCode = 127;
    return result;
  }
  CloseHandle(process.hThread);
  // Input, errors and output are served at the same time, on two threads and this one. Taken in
  // turn, a child blocked on one full pipe would wait for a parent that is busy with another.
  std::thread feeder([&] {
    size_t written = 0;
    while (written < input.size()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - written, 65536));
      // Fails when the child has closed its input or ended; the rest of input is then dropped.
      if (!WriteFile(inWrite, input.data() + written, chunk, &n, nullptr)) break;
      written += n;
    }
    // Tells the child that its input is over; with empty input this happens at once.
    CloseHandle(inWrite);
  });
  std::thread errReader([&] { drain(errRead, &result.err); });
  drain(outRead, &result.out);
  // Both threads use locals of this function, so they must be joined before the handles close and
  // result is returned.
  errReader.join();
  feeder.join();
  CloseHandle(outRead);
  CloseHandle(errRead);
  // Until the process has ended, GetExitCodeProcess gives STILL_ACTIVE instead of the exit code.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  result.exitCode = static_cast<int>(code);
  return result;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::string& workDir) {
  return startAndCollect(argv, input, workDir, INVALID_HANDLE_VALUE);
}

ProcessResult runProcessReading(const std::vector<std::string>& argv,
                                const std::string& inputFile) {
  // The child receives this very handle as its standard input, so it has to be inheritable.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE file = CreateFileW(longForm(hostPath(inputFile)).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + inputFile);
  try {
    // Returns only after a started child has ended, so the file stays open for as long as it may
    // be read. The handler below closes it when the start throws.
    ProcessResult result = startAndCollect(argv, {}, {}, file);
    CloseHandle(file);
    return result;
  } catch (...) {
    CloseHandle(file);
    throw;
  }
}

// The exit code that kill() gives; no run of the programs under test ends so.
constexpr UINT kKilledCode = 0xDEAD;

struct ChildProcess::System {
  HANDLE process;
  bool terminated = false;  // by kill()
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath) {
  if (argv.empty()) throw std::invalid_argument("ChildProcess needs a program");
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const std::wstring output = outputPath.empty() ? L"NUL" : longForm(hostPath(outputPath));
  HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    throw std::runtime_error("cannot give " + argv[0] + " its standard streams");
  }
  const std::string program = hostPath(argv[0]);
  std::string commandLine = quoteArgument(program);
  for (size_t i = 1; i < argv.size(); ++i) commandLine += " " + quoteArgument(argv[i]);
  std::wstring line = wide(commandLine);  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(in);
  CloseHandle(out);
  if (!started) throw std::runtime_error("cannot start " + program);
  CloseHandle(process.hThread);
  system_ = new System{process.hProcess};
}

ChildProcess::~ChildProcess() {
  kill();
  wait();
  CloseHandle(system_->process);
  delete system_;
}

void ChildProcess::kill() {
  if (waited_ || WaitForSingleObject(system_->process, 0) == WAIT_OBJECT_0) return;
  if (TerminateProcess(system_->process, kKilledCode)) system_->terminated = true;
}

ChildProcess::Ended ChildProcess::wait() {
  if (waited_) return ended_;
  WaitForSingleObject(system_->process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(system_->process, &code);
  waited_ = true;
  ended_.killed = system_->terminated && code == kKilledCode;
  ended_.exitCode = ended_.killed ? -1 : static_cast<int>(code);
  return ended_;
}

}  // namespace quorvin::test
