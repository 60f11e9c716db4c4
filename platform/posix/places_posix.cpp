#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/places.h"

namespace quorvin::platform {
namespace {

// An XDG base folder from the environment; relative values are ignored, as
// the XDG rules ask.
std::string xdgFolder(const char* variable, const char* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  return joinPath(homeFolder(), fallbackUnderHome);
}

// A folder whose owner may not write it, which the layer keeps as it is
// whoever the process runs as.
bool readOnlyFolder(const struct stat& st) {
  return !(st.st_mode & S_IWUSR);
}

// Creates path and its missing parents, each with mode 0700, none in a
// read-only folder.
void makeFolders(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) == 0) return;
  const std::string parent(parentFolder(path));
  if (!parent.empty() && parent != path) makeFolders(parent);
  if (!parent.empty() && ::stat(parent.c_str(), &st) == 0 && readOnlyFolder(st)) return;
  if (::mkdir(path.c_str(), 0700) == 0) ::chmod(path.c_str(), 0700);
}

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // pw_dir points into buf, so it must be copied into the returned string before buf goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return "/";
}

std::string windowsFolder() {
  std::string folder = joinPath(xdgFolder("XDG_STATE_HOME", ".local/state"), "quorvin");
  makeFolders(folder);
  return folder;
}

int windowsFolderProblem(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err::kPathNotFound;
  if (readOnlyFolder(st) || ::access(folder.c_str(), W_OK | X_OK) != 0) return err::kAccessDenied;
  return err::kSuccess;
}

std::string settingsStorePath() {
  return joinPath(joinPath(xdgFolder("XDG_CONFIG_HOME", ".config"), "Ostrevel"), "Quorvin.reg");
}

std::string defaultLastFolder() {
  std::string home = homeFolder();
  std::string documents = joinPath(home, "Documents");
  return isFolder(documents) ? documents : home;
}

std::vector<std::string> fallbackFolders() {
  const std::string home = homeFolder();
  std::vector<std::string> folders{defaultLastFolder()};
  for (const std::string& f : {joinPath(home, "Documents"), home})
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
  return folders;
}

}  // namespace quorvin::platform
