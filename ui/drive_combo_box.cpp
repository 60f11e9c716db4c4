/*
 * Reports a user's choice of drive to the form by index, and redraws the box from the list that
 * show receives.
 */
#include "ui/drive_combo_box.h"

#include <QStyle>

#include "form/form1.h"
#include "ui/shown_text.h"

namespace quorvin {

DriveComboBox::DriveComboBox(TForm1& form, QWidget* parent) : QComboBox(parent), form_(form) {
  connect(this, &QComboBox::activated, this,
          [this](int index) { form_.driveChosen(static_cast<size_t>(index)); });
}

void DriveComboBox::setDrives(const std::vector<std::string>& drives) {
  form_.setDrives(drives);
}

void DriveComboBox::show(const std::vector<std::string>& drives, int current) {
  const QSignalBlocker quiet(this);
  clear();
  const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  for (const std::string& d : drives) addItem(icon, shownText(d));
  // Comes last because addItem on an empty box makes the first entry current; -1 clears that
  // choice.
  setCurrentIndex(current);
}

}  // namespace quorvin
