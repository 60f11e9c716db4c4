// Times a run started from the window's Start button on the offscreen
// platform: window_run FOLDER MASK [--per-thousand]. Prints the seconds the
// click took and the files logged; with --per-thousand also the mean time
// per file of each successive thousand files, to show that a growing log
// does not slow the run down. Run it in a throwaway HOME: it stores settings.

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/folder_list_box.h"
#include "ui/form1_window.h"
#include "ui/window_seams.h"

namespace {

using Clock = std::chrono::steady_clock;

// The window with a stopwatch on its log: every file is logged once.
class TimedForm : public quorvin::Form1Window {
 public:
  using Form1Window::Form1Window;
  void insertLogLine(const std::string& line) override {
    if (files % 1000 == 0) stamps.push_back(Clock::now());
    ++files;
    Form1Window::insertLogLine(line);
  }
  size_t files = 0;
  std::vector<Clock::time_point> stamps;
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_run FOLDER MASK [--per-thousand]\n");
    return 2;
  }
  const bool perThousand = argc > 3 && std::strcmp(argv[3], "--per-thousand") == 0;
  quorvin::WindowSeams seams = quorvin::qtSeams();
  int errors = 0;
  seams.messageBox = [&errors](const std::string& text, const std::string&, quorvin::BoxIcon,
                               quorvin::BoxOwner) {
    std::fprintf(stderr, "box: %s\n", text.c_str());
    ++errors;
  };
  seams.startProgram = [](const std::string&) {};
  quorvin::Settings settings;
  quorvin::AppState state;
  TimedForm form(settings, state, seams);
  form.show();
  form.findChild<quorvin::FolderListBox*>("DirectoryListBox1")->setCurrentFolder(argv[1]);
  form.findChild<QComboBox*>("ComboBox1")->setEditText(QString::fromLocal8Bit(argv[2]));
  form.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(1);
  QApplication::processEvents();

  const auto start = Clock::now();
  form.findChild<QPushButton*>("BitBtn2")->click();
  const auto end = Clock::now();
  form.stamps.push_back(end);
  std::printf("seconds %.3f files %zu\n", std::chrono::duration<double>(end - start).count(),
              form.files);
  if (perThousand) {
    for (size_t i = 0; i + 1 < form.stamps.size(); ++i) {
      const double us =
          std::chrono::duration<double, std::micro>(form.stamps[i + 1] - form.stamps[i]).count();
      const size_t n = i + 1 < form.stamps.size() - 1 ? 1000 : form.files - 1000 * i;
      if (n > 0) std::printf("thousand %zu us_per_file %.1f\n", i + 1, us / static_cast<double>(n));
    }
  }
  settings.SafeExit = true;
  form.close();
  return errors == 0 ? 0 : 1;
}
