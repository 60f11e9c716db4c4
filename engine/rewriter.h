#pragma once
// Cleaning one file in place, and the folder walk that hands files to it.

#include <string>

#include "engine/backup_list.h"
#include "engine/run_view.h"
#include "engine/text_lines.h"
#include "platform/file_system.h"
#include "settings/records.h"

namespace quorvin {

// The scratch file that a folder holds while one of its files is rewritten.
inline constexpr const char* kScratchName = "QUORVIN2.TMP";
// The suffix of a backup: the file's complete name with it appended.
inline constexpr const char* kBackupSuffix = ".bak";

// Everything one run shares.
struct RunContext {
  const Settings& settings;  // ProcessProtected, KeepBackups, MarkupMode
  AppState& state;           // BytesBefore, BytesAfter
  RunView& view;
  BackupList& backups;
  std::string scratchName = kScratchName;
  LineEnds lineEnds = LineEnds::kSystem;
};

// cl: cleans the file folder + entry.name in place (folder ends in a
// separator), through the scratch file, keeping a backup when asked.
void cl(RunContext& run, const std::string& folder, const platform::FolderEntry& entry);

// clzml_: the folder walk: cleans the files of folder that match the view's
// mask, then, when descend is true, every subfolder the same way, depth first.
void clzml_(RunContext& run, const std::string& folder, bool descend);

}  // namespace quorvin
