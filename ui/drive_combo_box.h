#pragma once
// DriveComboBox1: the drives a user recognises, bound to a folder list:
// choosing a drive moves the list to it, and the box follows the list.

#include <QComboBox>
#include <string>
#include <vector>

#include "ui/folder_list_box.h"

namespace quorvin {

class DriveComboBox : public QComboBox {
 public:
  DriveComboBox(FolderListBox* list, QWidget* parent = nullptr);

  // The drives on offer; the default is the platform's volume roots.
  void setDrives(const std::vector<std::string>& drives);
  // The drive the list's folder is on: the longest drive that contains it.
  std::string driveOf(const std::string& folder) const;
  std::string drive(int index) const;

 private:
  void follow();
  void choose(int index);

  FolderListBox* list_;
  std::vector<std::string> drives_;
  bool following_ = false;
};

}  // namespace quorvin
