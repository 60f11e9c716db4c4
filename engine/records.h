#pragma once
// The two process-wide records: the user's settings, and the state of the
// running program. Plain data; each program makes exactly one of each,
// zeroed, and hands them by reference to the code that needs them.

#include <cstdint>
#include <string>

namespace quorvin {

struct Settings {
  bool ProcessSubfolders = false;  // "zml"
  bool SafeExit = false;           // "close"
  bool ProcessProtected = false;   // "Readonly"
  bool ShowUsageCount = false;     // "tool"
  bool KeepBackups = false;        // "BAK"
  bool MarkupMode = false;         // "HTM"
  int32_t UsageCount = 0;          // "sycs"
  std::string LastFolder;          // "dir"
};

struct AppState {
  bool Busy = false;
  bool BackupListOpen = false;
  std::string WindowsFolder;  // with its trailing separator
  std::string RunFolder;
  // The run's byte totals, 64-bit so that large runs add up correctly.
  int64_t BytesBefore = 0;
  int64_t BytesAfter = 0;
};

// The first-run values of the settings (what the first start stores).
Settings firstRunSettings();

}  // namespace quorvin
