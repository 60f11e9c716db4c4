#include "ui/window_seams.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>

namespace quorvin {
namespace {

// The shown main window, which owns the boxes of its handlers.
QWidget* shownMainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("TForm1") && w->isVisible()) return w;
  return nullptr;
}

}  // namespace

WindowSeams qtSeams() {
  WindowSeams seams = platformSeams();
  seams.messageBox = [](const std::string& text, const std::string& caption, BoxIcon icon,
                        BoxOwner owner) {
    QMessageBox box(icon == BoxIcon::kCritical ? QMessageBox::Critical : QMessageBox::Information,
                    QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, owner == BoxOwner::kWindow ? shownMainWindow() : nullptr);
    if (owner == BoxOwner::kWindow) {
      box.setWindowModality(Qt::WindowModal);
      box.exec();
      return;
    }
    // Nobody's box: the window takes input beside it, and the caller still
    // waits until it is dismissed.
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
  };
  return seams;
}

}  // namespace quorvin
