#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/places.h"

namespace quorvin::platform {

std::string windowsFolder() {
  char buf[MAX_PATH + 1];
  UINT n = GetWindowsDirectoryA(buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return "C:\\WINDOWS";
  return std::string(buf, n);
}

// The settings live in the registry on Windows; there is no store file.
std::string settingsStorePath() {
  return {};
}

std::string defaultLastFolder() {
  return "C:\\MY DOCUMENTS";
}

std::string homeFolder() {
  const char* profile = std::getenv("USERPROFILE");
  if (profile && *profile) return profile;
  const char* drive = std::getenv("HOMEDRIVE");
  const char* path = std::getenv("HOMEPATH");
  if (drive && path && *drive && *path) return std::string(drive) + path;
  return "C:\\";
}

}  // namespace quorvin::platform
