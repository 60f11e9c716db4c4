#include "ui/window_seams.h"

#include <QMessageBox>

#include "platform/shell.h"

namespace quorvin {

WindowSeams WindowSeams::system() {
  WindowSeams seams;
  seams.messageBox = [](const std::string& text, const std::string& caption, BoxIcon icon) {
    QMessageBox box(icon == BoxIcon::kCritical ? QMessageBox::Critical : QMessageBox::Information,
                    QString::fromLocal8Bit(caption.data(), static_cast<qsizetype>(caption.size())),
                    QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok);
    box.exec();
  };
  seams.openFolder = [](const std::string& folder) { platform::openFolder(folder); };
  seams.openAddress = [](const std::string& address) { platform::openAddress(address); };
  seams.startProgram = [](const std::string& program) { platform::startProgram(program); };
  seams.executablePath = [] { return platform::executablePath(); };
  return seams;
}

}  // namespace quorvin
