#pragma once
// TForm1, the program's one window: the header with the home-page link and
// the five pages (folder, processing, settings, About, Exit), its handlers,
// and the run. It is the RunView of a run and the SettingsView of the store.

#include <QElapsedTimer>
#include <QWidget>
#include <string>

#include "engine/backup_list.h"
#include "engine/run_view.h"
#include "engine/records.h"
#include "settings/settings_store.h"
#include "ui/window_seams.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace quorvin {

class DriveComboBox;
class FolderListBox;
class LinkLabel;
class LogView;

// The publisher's home page, opened by the header's link.
inline constexpr const char* HomePageAddress = "https://www.example.org/ostrevel/quorvin/";
// The About page's credits: the studio, the programming, the idea and
// publishing, one to a line, separated by a carriage return alone.
inline constexpr const char* kCredits = "Ostrevel 制作室\r程序设计：Tessaly\r创意与发行：Ostrevel";

class TForm1 : public QWidget, public RunView, public SettingsView {
 public:
  // Builds the window from its layout and runs FormCreate; an error there is
  // shown in the error box and the window is usable all the same.
  TForm1(Settings& settings, AppState& state, WindowSeams seams, QWidget* parent = nullptr);
  ~TForm1() override;

  // The handlers. Each may throw; the window's event plumbing catches what
  // leaves them and shows it in the error box.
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

  // RunView.
  void setProgress(int position) override;
  void showNotice() override;
  void setTotals(const std::string& text) override;
  void insertLogLine(const std::string& line) override;
  std::string fileMask() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void buildLayout();
  void buildHeader();
  void buildFolderPage(QWidget* page);
  void buildProcessingPage(QWidget* page);
  void buildSettingsPage(QWidget* page);
  void buildAboutPage(QWidget* page);
  void connectHandlers();
  void pageChanged(int index);
  void fitOuterSize();
  // Runs a handler; what it throws is shown in the error box. False when it threw.
  template <class Handler>
  bool guarded(Handler handler);
  // Repaints w now when the last repaint of the run's widgets is old enough.
  void repaintSoon(QWidget* w);
  void flushProgress();

  Settings& settings_;
  AppState& state_;
  WindowSeams seams_;
  BackupList backups_;
  int previousPage_ = 0;
  bool outerSizeFitted_ = false;
  QElapsedTimer sinceRepaint_;
  QElapsedTimer sinceProgress_;
  int pendingProgress_ = -1;  // a position not yet given to ProgressBar1

  QFrame* Panel1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  LinkLabel* Label19 = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* TabSheet2 = nullptr;
  QWidget* TabSheet3 = nullptr;
  QWidget* TabSheet4 = nullptr;
  QWidget* TabSheet6 = nullptr;
  // Folder page.
  QPushButton* BitBtn1 = nullptr;
  FolderListBox* DirectoryListBox1 = nullptr;
  QLabel* Label14 = nullptr;
  DriveComboBox* DriveComboBox1 = nullptr;
  QLabel* Label15 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  // Processing page.
  QPushButton* BitBtn2 = nullptr;
  QLabel* Label5 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* Label6 = nullptr;
  QPushButton* Button2 = nullptr;
  QLabel* Label16 = nullptr;
  LogView* RichEdit1 = nullptr;
  QPushButton* BitBtn3 = nullptr;
  QPushButton* BitBtn4 = nullptr;
  QLabel* Label22 = nullptr;
  QLabel* Label23 = nullptr;
  // Settings page.
  QLabel* Label7 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QCheckBox* CheckBox3 = nullptr;
  QCheckBox* CheckBox5 = nullptr;
  QLabel* Label8 = nullptr;
  QCheckBox* CheckBox2 = nullptr;
  QCheckBox* CheckBox4 = nullptr;
  QCheckBox* CheckBox6 = nullptr;
  QLabel* Label24 = nullptr;
  QPushButton* Button1 = nullptr;
  // About page.
  QFrame* Panel3 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label11 = nullptr;
  QLabel* Label9 = nullptr;
  QLabel* Label17 = nullptr;
  QLabel* Label18 = nullptr;
  QLabel* Label20 = nullptr;
  QLabel* Label13 = nullptr;
};

}  // namespace quorvin
