#pragma once
// Places the program keeps its own files in.

#include <string>
#include <vector>

namespace quorvin::platform {

// The folder that plays the part of the Windows folder, where the backup
// list lives: the Windows folder on Windows; on POSIX the per-user state
// folder $XDG_STATE_HOME/quorvin (default ~/.local/state/quorvin), created
// with mode 0700. Without its trailing separator, as the system reports it.
std::string windowsFolder();

// Whether the program can keep its files in folder (as windowsFolder() gives
// it): 0; 3 when it is missing (it could not be made); 5 when it may not be
// written. On POSIX a folder whose owner may not write it counts as
// read-only for root too, as a read-only file does, and windowsFolder()
// makes no folder in one.
int windowsFolderProblem(const std::string& folder);

// The settings store file on POSIX: $XDG_CONFIG_HOME/Ostrevel/Quorvin.reg
// (default ~/.config/Ostrevel/Quorvin.reg).
std::string settingsStorePath();

// The first-run last folder and start-up fallback: "C:\MY DOCUMENTS" on
// Windows; ~/Documents on POSIX, or the home folder when that is missing.
std::string defaultLastFolder();

// The folders start-up tries, in this order, when the last folder is not
// there: defaultLastFolder() first, then those of the user's documents
// folder (the Documents known folder on Windows) and the home folder that it
// is not. Those the system cannot name are left out.
std::vector<std::string> fallbackFolders();

// The user's home folder.
std::string homeFolder();

}  // namespace quorvin::platform
