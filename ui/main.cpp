// quorvin: the window. Creates TForm1 from its layout (which runs
// FormCreate), shows it and runs the event loop until the window closes.

#include <QApplication>

#include "engine/records.h"
#include "ui/form1_window.h"
#include "ui/window_seams.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  quorvin::Settings settings;
  quorvin::AppState state;
  quorvin::Form1Window window(settings, state, quorvin::qtSeams());
  window.show();
  return app.exec();
}
