#include "cli/remove_backups.h"

#include <iostream>
#include <set>
#include <string>

#include "cli/options.h"
#include "engine/backup_list.h"
#include "engine/io_error.h"
#include "engine/text_lines.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/places.h"

namespace quorvin::cli {
namespace {

// The distinct files the list names that exist now. An unreadable list gives
// none; the removal itself then tells why.
std::set<std::string> listedFiles(const std::string& listPath) {
  std::set<std::string> found;
  try {
    LineReader reader;
    reader.open(listPath);
    std::string line;
    while (!reader.atEnd()) {
      reader.readLine(line);
      if (!line.empty() && platform::fs().fileExists(line)) found.insert(line);
    }
    reader.close();
  } catch (const IoError&) {
    found.clear();
  }
  return found;
}

}  // namespace

int removeBackups() {
  AppState state;
  state.WindowsFolder = platform::windowsFolder() + platform::kSeparator;
  BackupList list(state);
  std::set<std::string> before = listedFiles(list.path());
  list.RemoveListedBackups();
  size_t deleted = 0;
  for (const std::string& path : before)
    if (!platform::fs().fileExists(path)) ++deleted;
  std::cout << "Deleted " << deleted << (deleted == 1 ? " backup\n" : " backups\n");
  return kExitDone;
}

}  // namespace quorvin::cli
