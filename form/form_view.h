#pragma once
// What the form asks of a view: the control operations by control, nothing
// of a toolkit. Captions and label texts are UTF-8; log lines, the mask,
// folders and drives are the engine's bytes, converted only by the view.

#include <string>
#include <vector>

#include "form/folder_list.h"
#include "form/layout.h"

namespace quorvin::form {

class FormView {
 public:
  virtual ~FormView() = default;

  // A label's text; a carriage return alone in it breaks the line.
  virtual void setText(Ctl label, const std::string& utf8) = 0;
  virtual void setVisible(Ctl control, bool visible) = 0;
  virtual bool isChecked(Ctl checkBox) = 0;
  virtual void setChecked(Ctl checkBox, bool checked) = 0;
  // A label's font colour.
  virtual void setColour(Ctl label, Colour colour) = 0;
  // Makes a page the active one; the view then tells the form, as for a
  // page the user chose.
  virtual void setActivePage(Ctl page) = 0;
  // ProgressBar1, 0 to 100.
  virtual void setProgress(int position) = 0;
  // RichEdit1: a line before the first one. Throws std::runtime_error
  // "RichEdit line insertion error" when the log does not take it whole.
  virtual void insertLogLine(const std::string& line) = 0;
  virtual void clearLog() = 0;
  // ComboBox1's edit text.
  virtual std::string maskText() = 0;
  // DirectoryListBox1 shows the model's items, its current folder selected.
  virtual void showFolders(const FolderListModel& folders) = 0;
  // DriveComboBox1 shows drives, the one at current (or none for -1) chosen.
  virtual void showDrives(const std::vector<std::string>& drives, int current) = 0;
  // Draws what a run changed now: a run holds the event loop until it ends.
  virtual void paintRunNow() = 0;
  // Closes the window as the close box would: the view asks the form
  // (TForm1::closeRequested) and closes only when it agrees.
  virtual void closeWindow() = 0;
};

}  // namespace quorvin::form
