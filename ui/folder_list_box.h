#pragma once
// DirectoryListBox1: draws the form's folder list, one indented item per
// folder, and opens a folder on a double click or Enter.

#include <QListWidget>
#include <string>

#include "form/folder_list.h"

namespace quorvin {

class TForm1;

class FolderListBox : public QListWidget {
 public:
  FolderListBox(TForm1& form, int itemHeight, QWidget* parent = nullptr);

  // The folder shown.
  const std::string& currentFolder() const;
  // The window operation: enters path as the form does. Throws IoError when
  // the folder cannot be entered; the list then keeps its folder.
  void setCurrentFolder(const std::string& path);

  // The folder an item stands for.
  static std::string itemFolder(const QListWidgetItem* item);
  // Shows the model's items, the current folder selected.
  void show(const form::FolderListModel& folders);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TForm1& form_;
};

}  // namespace quorvin
