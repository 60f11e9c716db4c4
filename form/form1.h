#pragma once
// TForm1 without a toolkit: every handler of the window, the page rules,
// the run and the lifecycle. A view (Qt or Win32) draws the layout table,
// forwards its events to the entry points below and carries out what the
// form asks through FormView. The form is the RunView of a run and the
// SettingsView of the store.

#include <cstddef>
#include <string>
#include <vector>

#include "engine/backup_list.h"
#include "engine/records.h"
#include "engine/run_view.h"
#include "form/clock.h"
#include "form/folder_list.h"
#include "form/form_view.h"
#include "form/layout.h"
#include "form/seams.h"
#include "settings/settings_store.h"

namespace quorvin {

// The publisher's home page, opened by the header's link.
inline constexpr const char* HomePageAddress = "https://www.example.org/ostrevel/quorvin/";
// The About page's credits: the studio, the programming, the idea and
// publishing, one to a line, separated by a carriage return alone.
inline constexpr const char* kCredits = "Ostrevel 制作室\r程序设计：Tessaly\r创意与发行：Ostrevel";
// The warned close's box.
inline constexpr const char* kUnsafeCloseText = "请使用退出按钮，OK ?";
inline constexpr const char* kUnsafeCloseCaption = "这样做不安全";

class TForm1 : public RunView, public SettingsView {
 public:
  // The folder list starts at the process's current folder, the drive box
  // with the platform's drives.
  TForm1(Settings& settings, AppState& state, WindowSeams seams,
         form::Clock& clock = form::steadyClock());

  // The view, once it has built every control of the table; shows the
  // folders and drives. Then the view calls create().
  void attach(form::FormView& view);

  // Entry points for the view. Each runs its handler guarded: what the
  // handler throws is shown in the error box and ends only that handler.
  void create();              // FormCreate
  bool closeRequested();      // FormClose; false (the window stays) when it threw
  void clicked(form::Ctl c);  // a button, or the link
  // Enter with focus on c: a button is pressed, from any other control the
  // default button of the active page. A control that takes Enter itself
  // (the folder list enters its selected folder) does not pass it here.
  void enterPressed(form::Ctl focused);
  // The page at index became the active one: its show handler runs, then
  // the hide handler of the page it replaced.
  void pageChanged(size_t index);
  // The pointer moved over c: the link, or the window's own background.
  void mouseMoved(form::Ctl over);
  // The folder list's item was opened (double click, or Enter on it).
  void folderActivated(size_t item);
  // The drive box's entry was chosen.
  void driveChosen(size_t index);

  // Points the folder list at path (the window operation "set the current
  // folder"). Throws IoError when it cannot be entered.
  void setFolder(const std::string& path);
  // The drives the drive box offers.
  void setDrives(std::vector<std::string> drives);
  const form::FolderListModel& folderList() const { return folders_; }
  const std::vector<std::string>& drives() const { return drives_; }
  form::Ctl activePage() const;

  // The handlers.
  void FormCreate();
  void FormClose();
  void FormMouseMove();
  void BitBtn1Click();
  void BitBtn2Click();
  void BitBtn3Click();
  void BitBtn4Click();
  void Button1Click();
  void Button2Click();
  void TabSheet3Show();
  void TabSheet3Hide();
  void TabSheet4Show();
  void TabSheet6Show();
  void Label19Click();
  void Label19MouseMove();

  // cl_: copies the six option check boxes into Settings (toSettings true)
  // or Settings into them, then shows the usage-count labels.
  void cl_(bool toSettings) override;
  // What a save did that the user must know: shown in an information box
  // captioned with the application's title.
  void storeNotice(const std::string& message) override;

  // RunView: the run's progress, notice, totals and log.
  void setProgress(int position) override;
  void showNotice() override;
  void setTotals(const std::string& text) override;
  void insertLogLine(const std::string& line) override;

 private:
  template <class Handler>
  bool guarded(Handler handler);
  void showFolders();
  // Where the last folder is gone: enters the first of the platform's
  // fallback folders that can be entered and returns it; when none can, the
  // first, the first-run folder, which FormCreate then fails to enter.
  std::string enterFallbackFolder();
  // Hands the run's pending progress and totals to the view and draws them.
  void flushRun();
  void throttledFlush();

  Settings& settings_;
  AppState& state_;
  WindowSeams seams_;
  form::ProgressThrottle throttle_;
  BackupList backups_;
  form::FolderListModel folders_;
  std::vector<std::string> drives_;
  form::FormView* view_ = nullptr;
  size_t activePage_ = 0;
  int pendingProgress_ = -1;  // a position not yet given to the view
  bool totalsPending_ = false;
  std::string pendingTotals_;
};

}  // namespace quorvin
