#pragma once
// The Qt view of TForm1: one widget per row of the layout table, named by
// it, events forwarded to the form, the form's requests carried out.

#include <QWidget>
#include <array>
#include <string>

#include "engine/records.h"
#include "form/form1.h"
#include "form/form_view.h"
#include "form/layout.h"

class QTabWidget;

namespace quorvin {

class DriveComboBox;
class FolderListBox;
class LogView;

class Form1Window : public QWidget, public form::FormView {
 public:
  // Builds the window from the table, then runs FormCreate; an error there
  // is shown in the error box and the window is usable all the same.
  Form1Window(Settings& settings, AppState& state, WindowSeams seams,
              form::Clock& clock = form::steadyClock(), QWidget* parent = nullptr);
  ~Form1Window() override;

  TForm1& form() { return form_; }
  // The widget of a control of the table.
  QWidget* widget(form::Ctl id) const { return widgets_[static_cast<size_t>(id)]; }

  // FormView.
  void setText(form::Ctl label, const std::string& utf8) override;
  void setVisible(form::Ctl control, bool visible) override;
  bool isChecked(form::Ctl checkBox) override;
  void setChecked(form::Ctl checkBox, bool checked) override;
  void setColour(form::Ctl label, form::Colour colour) override;
  void setActivePage(form::Ctl page) override;
  void setProgress(int position) override;
  void insertLogLine(const std::string& line) override;
  void clearLog() override;
  std::string maskText() override;
  void showFolders(const form::FolderListModel& folders) override;
  void showDrives(const std::vector<std::string>& drives, int current) override;
  void paintRunNow() override;
  void closeWindow() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void build();
  QWidget* make(const form::Control& c);
  void chainTabOrder();
  void fitPages();
  void fitOuterSize();

  TForm1 form_;
  std::array<QWidget*, form::kControlCount> widgets_{};
  QTabWidget* pages_ = nullptr;
  FolderListBox* folders_ = nullptr;
  DriveComboBox* drives_ = nullptr;
  LogView* log_ = nullptr;
  bool outerSizeFitted_ = false;
  bool pagesFitted_ = false;
};

}  // namespace quorvin
