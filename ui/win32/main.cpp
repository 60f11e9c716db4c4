// quorvin.exe: the window on Win32. Creates TForm1 from its layout (which
// runs FormCreate), shows it and runs the message loop until it closes.

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include "engine/records.h"
#include "ui/win32/form1_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showState) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES |
                                                     ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  quorvin::Settings settings;
  quorvin::AppState state;
  quorvin::win32::Form1Window window(settings, state, quorvin::win32::win32Seams(), instance);
  window.show(showState);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (window.preTranslate(msg)) continue;
    if (IsDialogMessageW(window.hwnd(), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
