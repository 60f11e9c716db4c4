#pragma once
// The settings kept between starts, in the key "Software\Ostrevel\Quorvin"
// of the current user's registry: seven REG_DWORD values and one REG_SZ.

#include <stdexcept>
#include <string>

#include "engine/backup_list.h"
#include "engine/records.h"

namespace quorvin {

// A failure of the settings store; what() is the message for the error box.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one way the store reaches the window's check boxes.
class SettingsView {
 public:
  virtual ~SettingsView() = default;
  // cl_ syncs check boxes and flags: true copies the six option check boxes
  // into Settings, false copies Settings into them; both then show or hide
  // the usage-count labels and write UsageCount into them.
  virtual void cl_(bool toSettings) = 0;
  // Tells the user what a save did that they must know although it
  // succeeded: that a settings file that could not be read was started
  // afresh, and where its old text is kept. The default shows nothing.
  virtual void storeNotice(const std::string& message) { (void)message; }
};

// The store's key path as opened to test and to load, and as created and saved to.
inline constexpr const char* kSettingsKeyOpen = "Software\\Ostrevel\\Quorvin";
inline constexpr const char* kSettingsKeyCreate = "software\\Ostrevel\\Quorvin";

// regcl loads (save false) or saves (save true) all eight values, first
// creating the key with the first-run values when it is missing. A save
// begins with view.cl_(true), after view.storeNotice when it started afresh a
// store that could not be parsed; a load ends with view.cl_(false), also
// when it failed. Throws RegistryError; values handled before a failure stay
// handled.
void regcl(bool save, Settings& settings, SettingsView& view);

// Restores the six option defaults (count and last folder untouched): closes
// the backup list, sets the flags, view.cl_(false), then saves.
void restoreDefaults(Settings& settings, BackupList& backups, SettingsView& view);

}  // namespace quorvin
