// Times a run started from the Win32 window's Start button, in this process:
// win32_window_run FOLDER MASK [--per-thousand]. Stores FOLDER as the last
// folder (run it in a throwaway prefix: it writes the settings key), opens
// the window on it, types MASK and presses Start. Prints the seconds the
// click took and the files logged; with --per-thousand also the mean time
// per file of each successive thousand, to show that a growing log does not
// slow each new line.

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "engine/records.h"
#include "form/layout.h"
#include "ui/win32/form1_window.h"
#include "ui/win32/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvin::form::Ctl;

// Adds the time f takes to total.
template <class F>
void timed(Clock::duration& total, F&& f) {
  const auto start = Clock::now();
  f();
  total += Clock::now() - start;
}

// The window with a stopwatch on its log (every file is logged once) and on
// what the run asks of the view.
class TimedWindow : public quorvin::win32::Form1Window {
 public:
  using Form1Window::Form1Window;
  void insertLogLine(const std::string& line) override {
    if (files % 1000 == 0) stamps.push_back(Clock::now());
    ++files;
    timed(inLog, [&] { Form1Window::insertLogLine(line); });
  }
  void setProgress(int position) override {
    timed(inProgress, [&] { Form1Window::setProgress(position); });
  }
  void setText(Ctl label, const std::string& text) override {
    timed(inText, [&] { Form1Window::setText(label, text); });
  }
  void paintRunNow() override {
    ++paints;
    timed(inPaint, [&] { Form1Window::paintRunNow(); });
  }
  size_t files = 0;
  std::vector<Clock::time_point> stamps;
  Clock::duration inLog{}, inProgress{}, inText{}, inPaint{};
  size_t paints = 0;
};

void storeSettings(const std::wstring& folder) {
  HKEY key;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Ostrevel\\Quorvin", 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &key, nullptr);
  const std::pair<const wchar_t*, DWORD> numbers[] = {{L"BAK", 1},      {L"close", 0}, {L"zml", 1},
                                                      {L"Readonly", 1}, {L"tool", 1},  {L"sycs", 1},
                                                      {L"HTM", 1}};
  for (const auto& [name, value] : numbers)
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegSetValueExW(key, L"dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

void pump(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  MSG msg;
  while (Clock::now() < end) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: win32_window_run FOLDER MASK [--per-thousand]\n");
    return 2;
  }
  const bool perThousand = argc > 3 && std::wcscmp(argv[3], L"--per-thousand") == 0;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES |
                                                     ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  storeSettings(argv[1]);
  quorvin::WindowSeams seams = quorvin::win32::win32Seams();
  int errors = 0;
  seams.messageBox = [&errors](const std::string& text, const std::string&, quorvin::BoxIcon,
                               quorvin::BoxOwner) {
    std::fprintf(stderr, "box: %s\n", text.c_str());
    ++errors;
  };
  seams.startProgram = [](const std::string&) {};
  quorvin::Settings settings;
  quorvin::AppState state;
  TimedWindow window(settings, state, seams, GetModuleHandleW(nullptr));
  window.show(SW_SHOWNORMAL);
  SetWindowTextW(window.hwnd(Ctl::ComboBox1), argv[2]);
  SendMessageW(window.hwnd(Ctl::PageControl1), TCM_SETCURSEL, 1, 0);
  pump(300);

  const auto start = Clock::now();
  SendMessageW(window.hwnd(Ctl::BitBtn2), BM_CLICK, 0, 0);
  const auto end = Clock::now();
  window.stamps.push_back(end);
  std::printf("seconds %.3f files %zu\n", std::chrono::duration<double>(end - start).count(),
              window.files);
  const auto sec = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  std::printf("view seconds %.3f: log %.3f progress %.3f text %.3f paint %.3f; paints %zu\n",
              sec(window.inLog + window.inProgress + window.inText + window.inPaint),
              sec(window.inLog), sec(window.inProgress), sec(window.inText), sec(window.inPaint),
              window.paints);
  if (perThousand) {
    for (size_t i = 0; i + 1 < window.stamps.size(); ++i) {
      const double us =
          std::chrono::duration<double, std::micro>(window.stamps[i + 1] - window.stamps[i])
              .count();
      const size_t n = i + 1 < window.stamps.size() - 1 ? 1000 : window.files - 1000 * i;
      if (n > 0) std::printf("thousand %zu us_per_file %.1f\n", i + 1, us / static_cast<double>(n));
    }
  }
  settings.SafeExit = true;
  SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
  return errors == 0 ? 0 : 1;
}
