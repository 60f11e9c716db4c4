/*
 * Starts other programs without waiting for them, and collects the root, home and mount folders.
 * openFolder, openAddress and startProgram go through spawnDetached, whose true result means only
 * that the child was started, not that it succeeded. volumeRoots gathers the mount folders through
 * addSubfolders, which asks the file layer.
 */
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/places.h"
#include "platform/shell.h"

extern char** environ;

namespace quorvin::platform {
namespace {

// Starts argv[0] (looked up in PATH when search is true) with argv as its
// arguments, no shell involved. A detached thread reaps the child so that it
// never lingers as a zombie.
bool spawnDetached(const std::vector<std::string>& args, bool search) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers lead into args, which must outlive the spawn call; the cast only satisfies its
  // char* parameter type.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = search ? posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                        : posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return false;
  std::thread([pid] {
    int status = 0;
    // A signal may interrupt the wait, and giving up then would leave the child unreaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// Appends to out; a folder that is missing or cannot be listed adds nothing.
void addSubfolders(const std::string& folder, std::vector<std::string>* out) {
  if (!fs().folderExists(folder)) return;
  std::vector<FolderEntry> entries;
  if (fs().listFolder(joinPath(folder, "*"), attr::kDirectory, &entries) != 0) return;
  for (const FolderEntry& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    if ((e.attributes & attr::kDirectory) == 0) continue;
    out->push_back(joinPath(folder, e.name));
  }
}

}  // namespace

bool openFolder(const std::string& path) {
  return spawnDetached({"xdg-open", path}, true);
}

bool openAddress(const std::string& address) {
  return spawnDetached({"xdg-open", address}, true);
}

bool startProgram(const std::string& path) {
  if (path.empty()) return false;
  return spawnDetached({path}, false);
}

std::string executablePath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
  // counts as failure: with a PATH_MAX of 4096, 4095 bytes are accepted and 4096 are not.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> volumeRoots() {
  std::vector<std::string> roots{"/"};
  const std::string home = homeFolder();
  if (!home.empty() && home != "/" && fs().folderExists(home)) roots.push_back(home);
  const char* user = std::getenv("USER");
  if (user != nullptr && *user != '\0') {
    addSubfolders(std::string("/media/") + user, &roots);
    addSubfolders(std::string("/run/media/") + user, &roots);
  }
  addSubfolders("/mnt", &roots);
  return roots;
}

}  // namespace quorvin::platform
