#include "form/form1.h"

#include <cstdint>

#include "engine/io_error.h"
#include "engine/rewriter.h"
#include "form/error_box.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/places.h"
#include "platform/shell.h"

namespace quorvin {

using form::Ctl;

TForm1::TForm1(Settings& settings, AppState& state, WindowSeams seams, form::Clock& clock)
    : settings_(settings),
      state_(state),
      seams_(std::move(seams)),
      throttle_(clock),
      backups_(state),
      drives_(platform::volumeRoots()) {}

void TForm1::attach(form::FormView& view) {
  view_ = &view;
  showFolders();
}

// What a handler changed before it threw stays changed; the false result tells the caller that it
// did not finish.
template <class Handler>
bool TForm1::guarded(Handler handler) {
  try {
    handler();
    return true;
  } catch (...) {
    try {
      showErrorBox(seams_, std::current_exception());
    } catch (...) {
      // The box itself failed; there is nowhere left to report it.
    }
    return false;
  }
}

void TForm1::create() {
  guarded([this] { FormCreate(); });
}

bool TForm1::closeRequested() {
  return guarded([this] { FormClose(); });
}

void TForm1::clicked(Ctl c) {
  switch (c) {
    case Ctl::BitBtn1:
      guarded([this] { BitBtn1Click(); });
      break;
    case Ctl::BitBtn2:
      guarded([this] { BitBtn2Click(); });
      break;
    case Ctl::BitBtn3:
      guarded([this] { BitBtn3Click(); });
      break;
    case Ctl::BitBtn4:
      guarded([this] { BitBtn4Click(); });
      break;
    case Ctl::Button1:
      guarded([this] { Button1Click(); });
      break;
    case Ctl::Button2:
      guarded([this] { Button2Click(); });
      break;
    case Ctl::Label19:
      guarded([this] { Label19Click(); });
      break;
    default:
      break;
  }
}

void TForm1::enterPressed(Ctl focused) {
  if (form::isButton(focused)) {
    // Goes through clicked, so a button pressed by Enter runs under the same guard as one pressed
    // by the mouse.
    clicked(focused);
    return;
  }
  const Ctl page = activePage();
  for (const form::Control& c : form::controls()) {
    if (c.parent == page && c.isDefault) {
      clicked(c.id);
      return;
    }
  }
}

Ctl TForm1::activePage() const {
  return form::pages()[activePage_];
}

void TForm1::pageChanged(size_t index) {
  // The page already shown is ignored, so its show handler does not run a second time.
  if (index >= form::pages().size() || index == activePage_) return;
  const Ctl previous = activePage();
  // Moved on before the handlers run, so activePage() already names the new page in both the show
  // and the hide handler.
  activePage_ = index;
  const Ctl shown = activePage();
  if (shown == Ctl::TabSheet3) guarded([this] { TabSheet3Show(); });
  if (shown == Ctl::TabSheet4) guarded([this] { TabSheet4Show(); });
  if (shown == Ctl::TabSheet6) guarded([this] { TabSheet6Show(); });
  if (previous == Ctl::TabSheet3) guarded([this] { TabSheet3Hide(); });
}

void TForm1::mouseMoved(Ctl over) {
  // The link turns navy under the pointer and goes back to blue only when the pointer reaches the
  // window's own background; other controls leave its colour alone.
  if (over == Ctl::Label19) guarded([this] { Label19MouseMove(); });
  if (over == Ctl::TForm1) guarded([this] { FormMouseMove(); });
}

void TForm1::folderActivated(size_t item) {
  if (item >= folders_.items().size()) return;
  // A copy, because entering the folder rebuilds items_ and would leave a reference dangling.
  const std::string path = folders_.items()[item].path;
  guarded([&] { setFolder(path); });
}

void TForm1::driveChosen(size_t index) {
  if (index < drives_.size()) {
    const std::string drive = drives_[index];
    guarded([&] { setFolder(drive); });
  }
  // The box follows the list, also when the drive could not be entered.
  showFolders();
}

void TForm1::setFolder(const std::string& path) {
  // False means the folder was already shown or path was empty, so nothing needs drawing; a
  // failure throws past this line.
  if (folders_.setCurrentFolder(path)) showFolders();
}

void TForm1::setDrives(std::vector<std::string> drives) {
  drives_ = std::move(drives);
  showFolders();
}

void TForm1::showFolders() {
  // Folders and drives may be set before attach, which then shows them.
  if (view_ == nullptr) return;
  view_->showFolders(folders_);
  const std::string drive = form::driveOf(drives_, folders_.currentFolder());
  // Stays -1 when none of the drives contains the folder.
  int current = -1;
  for (size_t i = 0; i < drives_.size(); ++i)
    if (drives_[i] == drive) current = static_cast<int>(i);
  view_->showDrives(drives_, current);
}

void TForm1::FormCreate() {
  settings_.UsageCount = 0;
  state_.Busy = false;
  regcl(false, settings_, *this);
  std::string windows = platform::windowsFolder();
  if (const size_t nul = windows.find('\0'); nul != std::string::npos) windows.resize(nul);
  // The count wraps from the largest value to the smallest, as 32-bit
  // arithmetic without an overflow check would.
  if (settings_.UsageCount != 0)
    settings_.UsageCount = static_cast<int32_t>(static_cast<uint32_t>(settings_.UsageCount) + 1u);
  state_.WindowsFolder = windows + platform::kSeparator;
  state_.BackupListOpen = false;
  if (settings_.KeepBackups) backups_.OpenBackupList();
  if (settings_.LastFolder.empty() || !platform::fs().folderExists(settings_.LastFolder))
    settings_.LastFolder = enterFallbackFolder();
  setFolder(settings_.LastFolder);
}

std::string TForm1::enterFallbackFolder() {
  const std::vector<std::string> folders = platform::fallbackFolders();
  for (const std::string& folder : folders) {
    if (!platform::fs().folderExists(folder)) continue;
    try {
      setFolder(folder);
      return folder;
    } catch (const IoError&) {
      // There but not enterable (no access, say): the next one is tried.
    }
  }
  return folders.front();
}

void TForm1::FormClose() {
  if (settings_.SafeExit || !state_.Busy) {
    backups_.DiscardBackupList();
  } else {
    backups_.CloseBackupList();
    seams_.messageBox(kUnsafeCloseText, kUnsafeCloseCaption, BoxIcon::kInformation,
                      BoxOwner::kNone);
    seams_.startProgram(seams_.executablePath());
  }
  regcl(true, settings_, *this);
}

void TForm1::FormMouseMove() {
  view_->setColour(Ctl::Label19, form::kBlue);
}

void TForm1::BitBtn1Click() {
  view_->setActivePage(Ctl::TabSheet2);
}

void TForm1::BitBtn2Click() {
  state_.Busy = true;
  regcl(true, settings_, *this);
  state_.BytesBefore = 0;
  state_.BytesAfter = 0;
  state_.RunFolder = folders_.currentFolder();
  settings_.LastFolder = state_.RunFolder;
  view_->setVisible(Ctl::Label16, false);
  RunContext run{settings_, state_, *this, backups_};
  // A run holds the event loop: the mask cannot change while it goes on.
  WalkOptions walk;
  walk.masks = {view_->maskText()};
  walk.subfolders = settings_.ProcessSubfolders;
  {
    // What the throttle held back reaches the view however the walk ends.
    struct FlushAtEnd {
      TForm1* form;
      ~FlushAtEnd() { form->flushRun(); }
    } flushAtEnd{this};
    clzml_(run, walk, state_.RunFolder);
  }
  view_->setVisible(Ctl::BitBtn3, true);
  if (settings_.KeepBackups) view_->setVisible(Ctl::BitBtn4, true);
  state_.Busy = false;
}

void TForm1::BitBtn3Click() {
  seams_.openFolder(state_.RunFolder);
}

void TForm1::BitBtn4Click() {
  backups_.RemoveListedBackups();
}

void TForm1::Button1Click() {
  restoreDefaults(settings_, backups_, *this);
}

void TForm1::Button2Click() {
  view_->clearLog();
  view_->setText(Ctl::Label23, "");
}

void TForm1::TabSheet3Show() {
  // Closing the window while this page is shown counts as closing during work, so FormClose warns
  // unless SafeExit is set.
  state_.Busy = true;
}

void TForm1::TabSheet3Hide() {
  state_.Busy = false;
}

void TForm1::TabSheet4Show() {
  view_->setText(Ctl::Label9, kCredits);
}

void TForm1::TabSheet6Show() {
  // Set before the window is asked to close, so that a FormClose that follows takes the branch
  // without the warning, whatever Busy says.
  settings_.SafeExit = true;
  view_->closeWindow();
}

void TForm1::Label19Click() {
  seams_.openAddress(HomePageAddress);
}

void TForm1::Label19MouseMove() {
  view_->setColour(Ctl::Label19, form::kNavy);
}

void TForm1::storeNotice(const std::string& message) {
  seams_.messageBox(message, applicationTitle(seams_.executablePath()), BoxIcon::kInformation,
                    BoxOwner::kWindow);
}

void TForm1::cl_(bool toSettings) {
  form::FormView& v = *view_;
  if (toSettings) {
    settings_.MarkupMode = v.isChecked(Ctl::CheckBox6);
    settings_.ProcessSubfolders = v.isChecked(Ctl::CheckBox1);
    settings_.ProcessProtected = v.isChecked(Ctl::CheckBox3);
    settings_.KeepBackups = v.isChecked(Ctl::CheckBox5);
    settings_.SafeExit = v.isChecked(Ctl::CheckBox2);
    settings_.ShowUsageCount = v.isChecked(Ctl::CheckBox4);
  } else {
    v.setChecked(Ctl::CheckBox1, settings_.ProcessSubfolders);
    v.setChecked(Ctl::CheckBox3, settings_.ProcessProtected);
    v.setChecked(Ctl::CheckBox5, settings_.KeepBackups);
    v.setChecked(Ctl::CheckBox2, settings_.SafeExit);
    v.setChecked(Ctl::CheckBox4, settings_.ShowUsageCount);
    v.setChecked(Ctl::CheckBox6, settings_.MarkupMode);
  }
  // ShowUsageCount is up to date here in both directions, so the labels follow a box that was just
  // copied into Settings as well as a setting just copied into its box.
  if (settings_.ShowUsageCount) {
    v.setVisible(Ctl::Label17, true);
    v.setVisible(Ctl::Label18, true);
    v.setText(Ctl::Label18, std::to_string(settings_.UsageCount));
  } else {
    v.setVisible(Ctl::Label17, false);
    v.setVisible(Ctl::Label18, false);
  }
}

// A run holds the event loop, so what it changes is drawn at once, but at
// most every throttle interval: drawing each file would cost more than
// cleaning it. The last state reaches the view when the run ends.
void TForm1::throttledFlush() {
  // A true result restarts the interval, so due() is asked only where a flush follows. With 30 ms,
  // updates at 0, 10, 20 and 40 draw at 0 and 40.
  if (throttle_.due()) flushRun();
}

void TForm1::flushRun() {
  if (pendingProgress_ >= 0) {
    view_->setProgress(pendingProgress_);
    pendingProgress_ = -1;
  }
  if (totalsPending_) {
    view_->setText(Ctl::Label23, pendingTotals_);
    totalsPending_ = false;
  }
  view_->paintRunNow();
  throttle_.restart();
}

void TForm1::setProgress(int position) {
  // Overwrites a position not yet shown: 10, 11 and 12 within one interval reach the view as 12
  // alone.
  pendingProgress_ = position;
  throttledFlush();
}

void TForm1::showNotice() {
  view_->setVisible(Ctl::Label16, true);
  throttledFlush();
}

void TForm1::setTotals(const std::string& text) {
  pendingTotals_ = text;
  totalsPending_ = true;
  throttledFlush();
}

void TForm1::insertLogLine(const std::string& line) {
  // Handed over at once, because a held line would be replaced by the next; only the drawing waits
  // for the throttle.
  view_->insertLogLine(line);
  throttledFlush();
}

}  // namespace quorvin
