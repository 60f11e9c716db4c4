// quorvin: the window. Creates TForm1 (which runs FormCreate), shows it and
// runs the event loop until the window closes.

#include <QApplication>

#include "engine/records.h"
#include "ui/form1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  quorvin::Settings settings;
  quorvin::AppState state;
  quorvin::TForm1 form(settings, state, quorvin::WindowSeams::system());
  form.show();
  return app.exec();
}
