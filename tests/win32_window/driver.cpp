#include "tests/win32_window/driver.h"

#include <commctrl.h>
#include <wincodec.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ui/win32/form1_window.h"
#include "ui/win32/text.h"

namespace quorvin::test::win32 {
namespace {

using quorvin::win32::fromUtf8;
using quorvin::win32::toUtf8;

// Accepts null, so saveScreenshot can release all its interfaces whichever step failed.
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

std::wstring hostPath(const std::string& path) {
  std::wstring p = fromUtf8(path);
  // Only a single leading slash marks a host path: "/work/a.exe" becomes "Z:\work\a.exe", while
  // "C:\a", "//server/a" and a lone "/" come back unchanged.
  if (p.size() < 2 || p[0] != L'/' || p[1] == L'/') return p;
  for (wchar_t& c : p)
    if (c == L'/') c = L'\\';
  return L"Z:" + p;
}

bool waitUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Tested before the clock, so done() runs at least once even when ms is 0, and once more after
    // the last sleep.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Program::Program(const std::wstring& exe) {
  // CreateProcessW may write into the command line, so it needs a mutable buffer; the quotes keep
  // a path with spaces as one argument.
  std::wstring line = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process_))
    process_ = {};
}

Program::~Program() {
  if (!started()) return;
  if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_.hProcess, 99);
    // TerminateProcess only begins the ending; this wait gives the process time to be gone.
    WaitForSingleObject(process_.hProcess, 5000);
  }
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
}

HWND Program::window(int ms) {
  // A handle once stored is returned by later calls without another wait.
  if (window_ == nullptr && started())
    waitUntil(
        [&] {
          return (window_ = topWindowOf(id(), quorvin::win32::kWindowClass)) != nullptr &&
                 IsWindowVisible(window_);
        },
        ms);
  return window_;
}

bool Program::waitForExit(int ms, DWORD* code) {
  // On failure or timeout *code keeps the caller's value.
  if (!started() || WaitForSingleObject(process_.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0)
    return false;
  if (code) GetExitCodeProcess(process_.hProcess, code);
  return true;
}

namespace {

// Shared by two callbacks: findTop reads pid and fills found, collectOwners reads except and fills
// pids; both compare cls.
struct Search {
  DWORD pid = 0;
  const wchar_t* cls = nullptr;
  DWORD except = 0;
  HWND found = nullptr;
  std::vector<DWORD> pids = {};
};

bool hasClass(HWND h, const wchar_t* cls) {
  wchar_t name[64] = {};
  GetClassNameW(h, name, 64);
  return wcscmp(name, cls) == 0;
}

BOOL CALLBACK findTop(HWND h, LPARAM l) {
  auto* s = reinterpret_cast<Search*>(l);
  DWORD owner = 0;
  GetWindowThreadProcessId(h, &owner);
  if (owner != s->pid || !hasClass(h, s->cls)) return TRUE;
  s->found = h;
  return FALSE;
}

BOOL CALLBACK collectOwners(HWND h, LPARAM l) {
  auto* s = reinterpret_cast<Search*>(l);
  DWORD owner = 0;
  GetWindowThreadProcessId(h, &owner);
  // One entry per matching window, so a process with two of them is listed twice.
  if (owner != s->except && hasClass(h, s->cls)) s->pids.push_back(owner);
  return TRUE;
}

struct FindId {
  int id;
  HWND found;
};

BOOL CALLBACK findId(HWND h, LPARAM l) {
  auto* f = reinterpret_cast<FindId*>(l);
  if (GetDlgCtrlID(h) != f->id) return TRUE;
  f->found = h;
  return FALSE;
}

BOOL CALLBACK readBox(HWND h, LPARAM l);

}  // namespace

HWND topWindowOf(DWORD pid, const wchar_t* cls) {
  Search s;
  s.pid = pid;
  s.cls = cls;
  EnumWindows(findTop, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::vector<DWORD> processesWithWindow(const wchar_t* cls, DWORD except) {
  Search s;
  s.cls = cls;
  s.except = except;
  EnumWindows(collectOwners, reinterpret_cast<LPARAM>(&s));
  return s.pids;
}

HWND control(HWND window, form::Ctl id) {
  FindId find{form::nativeId(id), nullptr};
  // EnumChildWindows also visits grandchildren, so controls nested inside pages are found from the
  // main window.
  EnumChildWindows(window, findId, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

std::string textOf(HWND h) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
  // Room for the terminator: a length of 5 makes a buffer of 6, WM_GETTEXT reports 5 copied, and
  // the resize below drops the extra character.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, 5000, &copied);
  text.resize(copied);
  return toUtf8(text);
}

bool isVisible(HWND h) {
  // IsWindowVisible also requires visible ancestors, so a control on a hidden page counts as not
  // visible.
  return h != nullptr && IsWindowVisible(h);
}

std::string listedFolder(HWND list) {
  const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
  std::string path;
  for (LRESULT i = 0; i <= selected; ++i) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (length < 0) return {};
    std::wstring name(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name.data()));
    name.resize(static_cast<size_t>(length));
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += toUtf8(name);
  }
  return path;
}

void click(HWND button) {
  PostMessageW(button, BM_CLICK, 0, 0);
}

void choosePage(HWND window, size_t index) {
  HWND tabs = control(window, form::Ctl::PageControl1);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(tabs, TCM_SETCURSEL, index, 0, SMTO_ABORTIFHUNG, 10000, &ignored);
}

void pressEnter(HWND h) {
  // Posted so that the target's message loop fetches the keys; a sent message would go straight to
  // the window procedure, past any key handling in the loop.
  PostMessageW(h, WM_KEYDOWN, VK_RETURN, 0x001C0001);
  PostMessageW(h, WM_KEYUP, VK_RETURN, 0xC01C0001);
}

Box waitForBox(DWORD pid, int ms) {
  Box box;
  waitUntil(
      [&] {
        return (box.hwnd = topWindowOf(pid, L"#32770")) != nullptr && IsWindowVisible(box.hwnd);
      },
      ms);
  // Without a box the caption and text stay empty, and callers test hwnd.
  if (box.hwnd == nullptr) return box;
  box.caption = textOf(box.hwnd);
  EnumChildWindows(box.hwnd, readBox, reinterpret_cast<LPARAM>(&box));
  return box;
}

namespace {

BOOL CALLBACK readBox(HWND h, LPARAM l) {
  auto* b = reinterpret_cast<Box*>(l);
  if (!hasClass(h, L"Static")) return TRUE;
  if (GetWindowLongW(h, GWL_STYLE) & SS_ICON) {
    b->hasIcon = true;
    return TRUE;
  }
  const std::string t = textOf(h);
  if (t.empty()) return TRUE;
  // The separator goes only between non-empty texts: "A", "" and "B" give "A\nB".
  if (!b->text.empty()) b->text += "\n";
  b->text += t;
  return TRUE;
}

}  // namespace

void dismiss(const Box& box) {
  // The same command the OK button would send to its dialog, so the button itself need not be
  // found.
  PostMessageW(box.hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

std::string fontFaceOf(HWND h) {
  // The property holds a global atom, not a pointer, because a string address would mean nothing
  // in this process. A missing property reads as 0 and gives an empty name.
  const auto atom =
      static_cast<ATOM>(reinterpret_cast<UINT_PTR>(GetPropW(h, quorvin::win32::kFontFaceProperty)));
  if (atom == 0) return {};
  wchar_t name[256] = {};
  const UINT n = GlobalGetAtomNameW(atom, name, 256);
  return toUtf8(std::wstring(name, n));
}

bool Pixels::inked(int x, int y) const {
  const COLORREF c = at(x, y), face = GetSysColor(COLOR_BTNFACE);
  return std::abs(GetRValue(c) - GetRValue(face)) + std::abs(GetGValue(c) - GetGValue(face)) +
             std::abs(GetBValue(c) - GetBValue(face)) >
         60;
}

Pixels screenPixels(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  Pixels p;
  p.width = r.right - r.left;
  p.height = r.bottom - r.top;
  if (p.width <= 0 || p.height <= 0) return {};
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = p.width;
  info.bmiHeader.biHeight = -p.height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, p.width, p.height, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const auto* quads = static_cast<const RGBQUAD*>(bits);
  p.data.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
  for (size_t i = 0; i < p.data.size(); ++i)
    p.data[i] = RGB(quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return p;
}

bool saveScreenshot(HWND window, const std::wstring& path) {
  // The client area, as the Qt pictures show it: the frame is the system's.
  RECT r;
  GetClientRect(window, &r);
  // A null target means screen coordinates; the RECT is mapped as two points. Since the copy is
  // from the screen, a window lying on top would be in the picture.
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  bool ok = false;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICBitmap* source = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  // The chain stops at the first failure and leaves the later pointers null.
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_PPV_ARGS(&factory))) &&
      SUCCEEDED(factory->CreateBitmapFromHBITMAP(bitmap, nullptr, WICBitmapIgnoreAlpha, &source)) &&
      SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
      SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
      SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
      SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) &&
      SUCCEEDED(frame->Initialize(nullptr)) &&
      SUCCEEDED(frame->SetSize(static_cast<UINT>(w), static_cast<UINT>(h)))) {
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // The frame must be committed before the encoder; the PNG is complete only after both.
    ok = SUCCEEDED(frame->SetPixelFormat(&format)) &&
         SUCCEEDED(frame->WriteSource(source, nullptr)) && SUCCEEDED(frame->Commit()) &&
         SUCCEEDED(encoder->Commit());
  }
  release(frame);
  release(encoder);
  release(stream);
  release(source);
  release(factory);
  // The interfaces are released first, as they must not outlive COM. Only a successful
  // CoInitializeEx, S_FALSE included, needs this balancing call.
  if (SUCCEEDED(com)) CoUninitialize();
  DeleteObject(bitmap);
  return ok;
}

}  // namespace quorvin::test::win32
