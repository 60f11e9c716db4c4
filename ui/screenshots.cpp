// Renders each page of the window to a PNG: quorvin-screenshots OUTPUT_FOLDER.
// It runs the real TForm1 (in whatever HOME the caller set up), with boxes
// and openers that only print, and runs Start once so that the processing
// page shows a log.

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <cstdio>

#include "engine/records.h"
#include "ui/form1_window.h"
#include "ui/window_seams.h"

namespace {

void settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvin-screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  quorvin::WindowSeams seams = quorvin::qtSeams();
  seams.messageBox = [](const std::string& text, const std::string& caption, quorvin::BoxIcon,
                        quorvin::BoxOwner) {
    std::fprintf(stderr, "box: %s: %s\n", caption.c_str(), text.c_str());
  };
  seams.openFolder = [](const std::string&) {};
  seams.openAddress = [](const std::string&) {};
  seams.startProgram = [](const std::string&) {};
  quorvin::Settings settings;
  quorvin::AppState state;
  quorvin::Form1Window form(settings, state, seams);
  form.show();
  settle();
  auto* pages = form.findChild<QTabWidget*>("PageControl1");
  const char* names[] = {"folder", "processing", "settings", "about"};
  for (int i = 0; i < 4; ++i) {
    pages->setCurrentIndex(i);
    if (i == 1) form.findChild<QPushButton*>("BitBtn2")->click();
    settle();
    const QString file = out + "/" + names[i] + ".png";
    if (!form.grab().save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  pages->setCurrentIndex(0);
  settings.SafeExit = true;
  form.close();
  return 0;
}
