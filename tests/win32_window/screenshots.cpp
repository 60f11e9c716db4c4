// Takes the pictures of the Windows window: window_screenshots QUORVIN_EXE
// SITE_FOLDER OUTPUT_FOLDER [PREFIX]. Starts the window on SITE_FOLDER
// (storing it as the last folder), shows each page, runs Start once so that
// the processing page shows a log, and ends with the warning box of a close
// from the settings page; the pictures are PREFIX-folder.png and so on
// (PREFIX "win32" unless given). Run it in a throwaway prefix.

#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/win32_window/driver.h"
#include "ui/win32/form1_window.h"

using namespace quorvin::test::win32;
using quorvin::form::Ctl;

namespace {

// Gives the window (frame included) time to be drawn after a change.
void settle(HWND window) {
  SetForegroundWindow(window);
  Sleep(500);
  RedrawWindow(window, nullptr, nullptr,
               RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(700);
}

bool shoot(HWND window, const std::wstring& out, const wchar_t* name) {
  settle(window);
  const std::wstring file = out + L"-" + name + L".png";
  if (saveScreenshot(window, file)) return true;
  std::fwprintf(stderr, L"cannot write %ls\n", file.c_str());
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: window_screenshots QUORVIN_EXE SITE_FOLDER OUTPUT_FOLDER [PREFIX]\n");
    return 2;
  }
  // Aware of the resolution, as the window is, to take it at its real size.
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  if (const auto set = reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext"))))
    set(reinterpret_cast<HANDLE>(-4));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  const std::wstring out = std::wstring(argv[3]) + L"\\" + (argc == 5 ? argv[4] : L"win32");
  HKEY key;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Ostrevel\\Quorvin", 0, nullptr, 0, KEY_ALL_ACCESS,
                  nullptr, &key, nullptr);
  const std::pair<const wchar_t*, DWORD> numbers[] = {{L"BAK", 1},      {L"close", 0}, {L"zml", 1},
                                                      {L"Readonly", 1}, {L"tool", 1},  {L"sycs", 7},
                                                      {L"HTM", 1}};
  for (const auto& [name, value] : numbers)
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  const std::wstring site = argv[2];
  RegSetValueExW(key, L"dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(site.c_str()),
                 static_cast<DWORD>((site.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);

  Program p(argv[1]);
  HWND window = p.window();
  if (window == nullptr) {
    std::fprintf(stderr, "the window did not open\n");
    return 1;
  }
  Sleep(1000);
  bool ok = shoot(window, out, L"folder");
  choosePage(window, 1);
  click(control(window, Ctl::BitBtn2));
  waitUntil([&] { return isVisible(control(window, Ctl::BitBtn3)); });
  ok = shoot(window, out, L"processing") && ok;
  choosePage(window, 2);
  ok = shoot(window, out, L"settings") && ok;
  choosePage(window, 3);
  ok = shoot(window, out, L"about") && ok;
  choosePage(window, 2);
  PostMessageW(window, WM_CLOSE, 0, 0);
  Box box = waitForBox(p.id());
  if (box.hwnd != nullptr) {
    ok = shoot(box.hwnd, out, L"closing") && ok;
    dismiss(box);
  }
  p.waitForExit(10000);
  // The warned close started a copy: close it the safe way.
  for (DWORD copy : processesWithWindow(quorvin::win32::kWindowClass, 0)) {
    HWND w = topWindowOf(copy, quorvin::win32::kWindowClass);
    waitUntil([&] { return IsWindowVisible(w) != FALSE; }, 10000);
    choosePage(w, 4);
  }
  return ok ? 0 : 1;
}
