#include "cli/remove_backups.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "cli/undo_preview.h"
#include "engine/backup_list.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/places.h"

namespace quorvin::cli {
namespace {

void print(std::string_view text) {
  platform::writeText(platform::StandardStream::kOutput, text);
}

std::string backupsText(size_t n) {
  return std::to_string(n) + (n == 1 ? " backup" : " backups");
}

}  // namespace

int removeBackups() {
  const std::string windows = platform::windowsFolder() + platform::kSeparator;
  const RemovalCounts counts = removeListedBackups(windows, [](const RemovalReport& r) {
    if (r.outcome == RemovalReport::Outcome::kLeftAlone)
      print(r.backup + "\n  left alone: " + r.reason + "\n");
  });
  std::string summary = "Deleted " + backupsText(counts.removed);
  if (counts.leftAlone > 0) summary += ", left " + std::to_string(counts.leftAlone) + " alone";
  print(summary + "\n");
  std::fflush(stdout);
  return counts.leftAlone > 0 ? kExitLeftAlone : kExitDone;
}

}  // namespace quorvin::cli
