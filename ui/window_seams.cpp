/*
 * Takes the platform's seams and replaces only the message box, with a Qt one.
 */
#include "ui/window_seams.h"

#include <QMessageBox>

namespace quorvin {

WindowSeams qtSeams() {
  WindowSeams seams = platformSeams();
  seams.messageBox = [](const std::string& text, const std::string& caption, BoxIcon icon) {
    QMessageBox box(icon == BoxIcon::kCritical ? QMessageBox::Critical : QMessageBox::Information,
                    QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok);
    // Blocks until the user dismisses the box; a QApplication must exist by then.
    box.exec();
  };
  return seams;
}

}  // namespace quorvin
