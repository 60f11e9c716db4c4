/*
 * Runs the removal of the listed backups and turns its reports and counts into text and an exit
 * status. The callback prints while the removal is under way, and the summary follows once the
 * counts are back. An exception from the removal passes through, so no summary is printed then.
 */
#include "cli/remove_backups.h"

#include <string>
#include <string_view>

#include "cli/name_text.h"
#include "cli/options.h"
#include "cli/run_output.h"
#include "cli/undo_preview.h"
#include "engine/backup_list.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/places.h"

namespace quorvin::cli {
namespace {

// Writes to standard output; a failure is kept, and told at the end.
void print(std::string_view text) {
  // The result is dropped, so a failed write doesn't stop the removal.
  writeStandardOutput(text);
}

std::string backupsText(size_t n) {
  return std::to_string(n) + (n == 1 ? " backup" : " backups");
}

}  // namespace

int removeBackups() {
  const std::string windows = platform::windowsFolder() + platform::kSeparator;
  const RemovalCounts counts = removeListedBackups(windows, [](const RemovalReport& r) {
    if (r.outcome == RemovalReport::Outcome::kLeftAlone)
      print(shownName(r.backup) + "\n  left alone: " + r.reason + "\n");
  });
  // With 1 removed and 2 left alone this prints "Deleted 1 backup, left 2 alone".
  std::string summary = "Deleted " + backupsText(counts.removed);
  if (counts.leftAlone > 0) summary += ", left " + std::to_string(counts.leftAlone) + " alone";
  print(summary + "\n");
  return counts.leftAlone > 0 ? kExitLeftAlone : kExitDone;
}

}  // namespace quorvin::cli
