#pragma once
// DirectoryListBox1: the current path from its root down, one indented item
// per folder, then the subfolders of the current folder. Its folder is always
// the process's current folder: entering one changes the current folder and
// reads it back from the system.

#include <QListWidget>
#include <functional>
#include <string>

namespace quorvin {

class FolderListBox : public QListWidget {
  Q_OBJECT

 public:
  // Starts at the process's current folder.
  explicit FolderListBox(QWidget* parent = nullptr);

  // The folder shown, as the system reports the current folder.
  const std::string& currentFolder() const { return folder_; }
  // Enters path. An empty path, or the folder already shown, changes nothing.
  // Throws IoError (with the system's code) when the folder cannot be
  // entered; the list then keeps its folder.
  void setCurrentFolder(const std::string& path);

  // The folder an item stands for.
  static std::string itemFolder(const QListWidgetItem* item);

  // Called with whatever a user-started change of folder throws, since the
  // change runs in an event handler that must not let it escape.
  std::function<void(std::exception_ptr)> onError;

 signals:
  void folderChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuild();
  void enter(const QListWidgetItem* item);

  std::string folder_;
};

}  // namespace quorvin
