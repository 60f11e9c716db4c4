/*
 * Builds a first start's settings in memory; storing them is left to the caller.
 */
#include "engine/records.h"

#include "platform/places.h"

namespace quorvin {

Settings firstRunSettings() {
  Settings s;
  s.KeepBackups = true;
  s.SafeExit = false;
  s.ProcessSubfolders = true;
  s.ProcessProtected = true;
  s.ShowUsageCount = true;
  // Starts at 1, where a default-made Settings holds 0.
  s.UsageCount = 1;
  s.MarkupMode = true;
  s.LastFolder = platform::defaultLastFolder();
  return s;
}

}  // namespace quorvin
