#include "ui/drive_combo_box.h"

#include <QStyle>

#include "platform/paths.h"
#include "platform/shell.h"

namespace quorvin {
namespace {

bool contains(const std::string& drive, const std::string& folder) {
  if (folder.compare(0, drive.size(), drive) != 0) return false;
  return folder.size() == drive.size() || drive.back() == platform::kSeparator ||
         folder[drive.size()] == platform::kSeparator;
}

}  // namespace

DriveComboBox::DriveComboBox(FolderListBox* list, QWidget* parent)
    : QComboBox(parent), list_(list) {
  connect(list_, &FolderListBox::folderChanged, this, [this] { follow(); });
  connect(this, &QComboBox::activated, this, [this](int index) { choose(index); });
  setDrives(platform::volumeRoots());
}

void DriveComboBox::setDrives(const std::vector<std::string>& drives) {
  drives_ = drives;
  following_ = true;
  clear();
  const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  for (const std::string& d : drives_)
    addItem(icon, QString::fromLocal8Bit(d.data(), static_cast<qsizetype>(d.size())));
  following_ = false;
  follow();
}

std::string DriveComboBox::drive(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= drives_.size()) return {};
  return drives_[static_cast<size_t>(index)];
}

std::string DriveComboBox::driveOf(const std::string& folder) const {
  std::string best;
  for (const std::string& d : drives_)
    if (d.size() > best.size() && contains(d, folder)) best = d;
  return best;
}

void DriveComboBox::follow() {
  const std::string d = driveOf(list_->currentFolder());
  for (size_t i = 0; i < drives_.size(); ++i) {
    if (drives_[i] == d) {
      following_ = true;
      setCurrentIndex(static_cast<int>(i));
      following_ = false;
      return;
    }
  }
}

void DriveComboBox::choose(int index) {
  if (following_) return;
  try {
    list_->setCurrentFolder(drive(index));
  } catch (...) {
    if (list_->onError) list_->onError(std::current_exception());
  }
  follow();
}

}  // namespace quorvin
