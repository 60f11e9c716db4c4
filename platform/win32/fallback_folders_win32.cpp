// Apart from places_win32.cpp, so that only the window, which asks for these
// folders, loads the shell and COM libraries.
#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <string>
#include <vector>

#include "platform/places.h"
#include "platform/win32/wide.h"

namespace quorvin::platform {
namespace {

// The user's Documents known folder, "" when the system names none.
std::string documentsFolder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &path)))
    folder = win32::fromWide(path);
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

// "C:\MY DOCUMENTS" is where Windows 9x kept the user's documents; no later
// Windows has it, so the known folder and the profile come after it.
std::vector<std::string> fallbackFolders() {
  std::vector<std::string> folders{defaultLastFolder()};
  for (const std::string& f : {documentsFolder(), homeFolder()})
    if (!f.empty()) folders.push_back(f);
  return folders;
}

}  // namespace quorvin::platform
