#pragma once
// Driving the real quorvin.exe from another process, as a person's input
// would reach it: by control id, with window messages, never by mouse
// positions. Every wait is bounded.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "form/layout.h"

namespace quorvin::test::win32 {

// A path from the build ("/work/build/ui/win32/quorvin.exe") as this
// program sees it (Wine's Z: shows the host's root); others as given.
std::wstring hostPath(const std::string& path);

// Polls until done() is true or ms have passed; true when it was done.
bool waitUntil(const std::function<bool()>& done, int ms = 15000);

// A started program, ended (if still running) and its handles closed at the end.
class Program {
 public:
  explicit Program(const std::wstring& exe);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  DWORD id() const { return process_.dwProcessId; }
  bool started() const { return process_.hProcess != nullptr; }
  // The main window, waited for.
  HWND window(int ms = 15000);
  // True when the process ended within ms; its exit code in *code.
  bool waitForExit(int ms, DWORD* code = nullptr);

 private:
  PROCESS_INFORMATION process_{};
  HWND window_ = nullptr;
};

// The top-level window of class cls that process pid owns, else nullptr.
HWND topWindowOf(DWORD pid, const wchar_t* cls);
// Every process but `except` that has a top-level window of class cls.
std::vector<DWORD> processesWithWindow(const wchar_t* cls, DWORD except);

// The control of that id anywhere inside window.
HWND control(HWND window, form::Ctl id);
// Its text (WM_GETTEXT, which crosses processes), UTF-8.
std::string textOf(HWND h);
bool isVisible(HWND h);
// The folder a folder list shows: its items from the root down to the
// selected one, joined as a path (UTF-8).
std::string listedFolder(HWND list);

// Presses a button by BM_CLICK, posted: the handler may run a long while or
// show a box, and this must not wait for it.
void click(HWND button);
// Makes page index the active one, as the program does (TCM_SETCURSEL).
void choosePage(HWND window, size_t index);
// Enter, as the keyboard gives it to the control that has the focus.
void pressEnter(HWND control);

// A message box (dialog class) with that caption, owned by process pid.
struct Box {
  HWND hwnd = nullptr;
  std::string caption;
  std::string text;  // its static texts, joined by newlines
  bool hasIcon = false;
};
Box waitForBox(DWORD pid, int ms = 15000);
// Dismisses a box with its OK button.
void dismiss(const Box& box);

// The face name the window's font for h resolved to, as the window records it.
std::string fontFaceOf(HWND h);

// What the screen shows of h, row by row.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> data;
  COLORREF at(int x, int y) const { return data[static_cast<size_t>(y * width + x)]; }
  // Whether the pixel differs from the button face: text or a line drawn there.
  bool inked(int x, int y) const;
};
Pixels screenPixels(HWND h);

// Saves what the screen shows of window's client area as a PNG file.
bool saveScreenshot(HWND window, const std::wstring& path);

}  // namespace quorvin::test::win32
