#pragma once
// DriveComboBox1: draws the form's drives; choosing one tells the form,
// which moves the folder list to it, and the box follows the list.

#include <QComboBox>
#include <string>
#include <vector>

namespace quorvin {

class TForm1;

class DriveComboBox : public QComboBox {
 public:
  explicit DriveComboBox(TForm1& form, QWidget* parent = nullptr);

  // The drives on offer, given to the form; the default is the platform's.
  void setDrives(const std::vector<std::string>& drives);
  // Shows drives, the one at current chosen (none for -1).
  void show(const std::vector<std::string>& drives, int current);

 private:
  TForm1& form_;
};

}  // namespace quorvin
