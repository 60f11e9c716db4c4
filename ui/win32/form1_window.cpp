#include "ui/win32/form1_window.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <stdexcept>

#include "form/fonts.h"
#include "ui/win32/pictures.h"
#include "ui/win32/text.h"

namespace quorvin::win32 {
namespace {

using form::Ctl;
using form::Kind;

constexpr const wchar_t* kContainerClass = L"QuorvinPanel";
constexpr const wchar_t* kLabelClass = L"QuorvinLabel";
constexpr COLORREF kNoColour = CLR_INVALID;
// How far below its closed height a combo box's list drops, as designed.
constexpr int kDroppedList = 160;

// The resolution a window is drawn at: its monitor's on a system that tells,
// else the system's. Asked by name, so that older systems start too.
UINT dpiOf(HWND h) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (h != nullptr && getDpiForWindow != nullptr) {
    if (const UINT dpi = getDpiForWindow(h)) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

COLORREF rgb(form::Colour c) {
  return RGB(c.red, c.green, c.blue);
}

// A carriage return alone breaks a label's line, as it did there.
std::wstring labelText(const std::string& utf8) {
  const std::wstring text = fromUtf8(utf8);
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // "a\rb" becomes "a\r\nb", while "a\r\nb" stays as it is; a carriage return at the very end
    // gets its line feed too.
    if (text[i] == L'\r' && (i + 1 >= text.size() || text[i + 1] != L'\n')) out += L'\n';
  }
  return out;
}

// Null until the window's user data has been set, so callers must be ready for messages that
// arrive earlier.
Form1Window* self(HWND hwnd) {
  return reinterpret_cast<Form1Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

HFONT createFont(const std::wstring& face, const form::Font& f, int pixels, BYTE charset) {
  return CreateFontW(-pixels, 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL, FALSE, f.underline, FALSE,
                     charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

// How well a face serves a text, compared in this order: how many of its
// characters the face really has, whether its line is no more than twice its
// character height (a face that the system gives for a missing one can have
// a line four times as tall), whether the system gave the face asked for.
struct Fit {
  size_t covered = 0;
  bool sane = false;
  bool asked = false;
  auto operator<=>(const Fit&) const = default;
};

Fit fitOf(HDC dc, HFONT font, const std::wstring& asked, const std::wstring& text, int pixels) {
  HGDIOBJ old = SelectObject(dc, font);
  Fit fit;
  std::vector<WORD> glyphs(text.size(), 0xFFFF);
  if (!text.empty() && GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()),
                                        glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS) != GDI_ERROR)
    fit.covered = static_cast<size_t>(
        std::count_if(glyphs.begin(), glyphs.end(), [](WORD g) { return g != 0xFFFF; }));
  TEXTMETRICW metrics{};
  fit.sane = GetTextMetricsW(dc, &metrics) && metrics.tmHeight <= 2 * pixels;
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  fit.asked = lstrcmpiW(face, asked.c_str()) == 0;
  SelectObject(dc, old);
  return fit;
}

// Each character once, spaces and line breaks left out: they need no glyph.
std::wstring distinctCharacters(const std::wstring& text) {
  std::wstring out;
  for (wchar_t ch : text)
    if (ch > L' ' && out.find(ch) == std::wstring::npos) out += ch;
  return out;
}

}  // namespace

Form1Window::Form1Window(Settings& settings, AppState& state, WindowSeams seams, HINSTANCE instance)
    : form_(settings, state, std::move(seams)), instance_(instance) {
  colours_.fill(kNoColour);
  face_ = GetSysColorBrush(COLOR_BTNFACE);
  registerClasses();
  build();
  form_.attach(*this);
  form_.create();
}

Form1Window::~Form1Window() {
  for (HWND h : hwnds_) {
    if (h == nullptr || !IsWindow(h)) continue;
    if (HANDLE atom = RemovePropW(h, kFontFaceProperty))
      GlobalDeleteAtom(static_cast<ATOM>(reinterpret_cast<UINT_PTR>(atom)));
  }
  if (IsWindow(hwnd())) DestroyWindow(hwnd());
  dropFonts();
  for (HIMAGELIST list : glyphs_)
    if (list != nullptr) ImageList_Destroy(list);
  if (logo_ != nullptr) DeleteObject(logo_);
}

void Form1Window::dropFonts() {
  for (auto& [key, font] : fonts_) DeleteObject(font);
  fonts_.clear();
}

void Form1Window::registerClasses() {
  WNDCLASSEXW main{};
  main.cbSize = sizeof main;
  main.lpfnWndProc = windowProc;
  main.hInstance = instance_;
  main.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
  main.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  main.lpszClassName = kWindowClass;
  RegisterClassExW(&main);
  WNDCLASSEXW container = main;
  container.lpfnWndProc = containerProc;
  container.hIcon = nullptr;
  container.lpszClassName = kContainerClass;
  RegisterClassExW(&container);
  // Labels draw themselves whole, through a bitmap, whenever they change.
  WNDCLASSEXW label = container;
  label.style = CS_HREDRAW | CS_VREDRAW;
  label.lpfnWndProc = labelProc;
  label.hbrBackground = nullptr;
  label.lpszClassName = kLabelClass;
  RegisterClassExW(&label);
}

void Form1Window::build() {
  dpi_ = dpiOf(nullptr);
  for (const form::Control& c : form::controls()) {
    HWND h = make(c);
    hwnds_[static_cast<size_t>(c.id)] = h;
    if (c.id == Ctl::TForm1) dpi_ = dpiOf(h);
    if (c.colour) colours_[static_cast<size_t>(c.id)] = rgb(*c.colour);
    if (*c.hint != '\0') addTooltip(h, c.hint);
  }
  layOut();
}

form::Rect Form1Window::scaled(const form::Rect& r) const {
  return {px(r.left), px(r.top), px(r.width), px(r.height)};
}

// Everything that depends on the resolution: fonts, places and sizes, item
// heights, pictures. Run once built and again when the resolution changes.
void Form1Window::layOut() {
  dropFonts();
  for (const form::Control& c : form::controls()) {
    HWND h = hwnd(c.id);
    const size_t i = static_cast<size_t>(c.id);
    fontOf_[i] = fontFor(c.id);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(fontOf_[i]), FALSE);
    const form::Rect r = scaled(c.rect);
    switch (c.kind) {
      case Kind::Window:
      case Kind::Page:
        break;
      case Kind::Label:
        SetWindowPos(h, nullptr, r.left, r.top, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
        sizeLabel(c.id);
        break;
      case Kind::DriveBox:
      case Kind::ComboBox:
        SetWindowPos(h, nullptr, r.left, r.top, r.width, r.height + px(kDroppedList),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        fitComboHeight(h, r.height);
        if (c.itemHeight > 0) SendMessageW(h, CB_SETITEMHEIGHT, 0, px(c.itemHeight));
        break;
      default:
        SetWindowPos(h, nullptr, r.left, r.top, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
        break;
    }
    if (c.kind == Kind::FolderList) SendMessageW(h, LB_SETITEMHEIGHT, 0, px(c.itemHeight));
    if (c.picture != form::Picture::None && form::isButton(c.id)) setGlyph(c);
  }
  if (logo_ != nullptr) DeleteObject(logo_);
  logo_ = studioLogo(GetSysColor(COLOR_BTNFACE), static_cast<int>(dpi_));
  placePages();
  recordFontFaces();
  RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// A combo box's closed height is its selection field's and its border's;
// the field is set so that the whole comes to the designed height.
void Form1Window::fitComboHeight(HWND box, int height) {
  int field = height - px(6);
  for (int attempt = 0; attempt < 3 && field > 0; ++attempt) {
    SendMessageW(box, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
    RECT r;
    GetWindowRect(box, &r);
    const int off = height - (r.bottom - r.top);
    if (off == 0) break;
    field += off;
  }
}

// A button's picture at the resolution's size, drawn for it, not stretched.
void Form1Window::setGlyph(const form::Control& c) {
  const size_t i = static_cast<size_t>(c.id);
  if (glyphs_.size() < form::kControlCount) glyphs_.resize(form::kControlCount, nullptr);
  HIMAGELIST list = glyphList(c.picture, static_cast<int>(dpi_));
  BUTTON_IMAGELIST images{};
  images.himl = list;
  images.margin = RECT{px(4), 0, px(2), 0};
  images.uAlign = BUTTON_IMAGELIST_ALIGN_LEFT;
  SendMessageW(hwnd(c.id), BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&images));
  if (glyphs_[i] != nullptr) ImageList_Destroy(glyphs_[i]);
  glyphs_[i] = list;
  InvalidateRect(hwnd(c.id), nullptr, TRUE);
}

// The new resolution comes with the rectangle the system suggests; a change
// told without one keeps the window's top-left corner.
void Form1Window::dpiChanged(UINT dpi, const RECT* suggested) {
  if (dpi == 0 || dpi == dpi_) return;
  dpi_ = dpi;
  layOut();
  RECT r;
  GetWindowRect(hwnd(), &r);
  const form::Rect outer = scaled(form::control(Ctl::TForm1).rect);
  if (suggested != nullptr)
    r = *suggested;
  else
    r = RECT{r.left, r.top, r.left + outer.width, r.top + outer.height};
  SetWindowPos(hwnd(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND Form1Window::make(const form::Control& c) {
  // The pages are the window's own children, laid over the tab control.
  const HWND parent = c.id == Ctl::TForm1    ? nullptr
                      : c.kind == Kind::Page ? hwnd(Ctl::TForm1)
                                             : hwnd(c.parent);
  const std::wstring caption = fromUtf8(c.caption);
  const HMENU id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(form::nativeId(c.id)));
  const DWORD child = WS_CHILD | (c.visible ? WS_VISIBLE : 0) | (c.tabOrder >= 0 ? WS_TABSTOP : 0);
  const form::Rect r = scaled(c.rect);
  auto create = [&](DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style) {
    HWND h = CreateWindowExW(exStyle, cls, text, style, r.left, r.top, r.width, r.height, parent,
                             id, instance_, this);
    return h;
  };
  switch (c.kind) {
    case Kind::Window:
      return CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, caption.c_str(),
                             WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, r.left, r.top, r.width,
                             r.height, nullptr, nullptr, instance_, this);
    case Kind::Panel:
    case Kind::Page: {
      HWND h = create(WS_EX_CONTROLPARENT, kContainerClass, caption.c_str(),
                      (child & ~WS_TABSTOP) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      if (c.kind == Kind::Page && c.id != Ctl::TabSheet1) ShowWindow(h, SW_HIDE);
      return h;
    }
    case Kind::Label: {
      HWND h = create(0, kLabelClass, labelText(c.caption).c_str(), child);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      return h;
    }
    case Kind::PageControl: {
      HWND h = create(0, WC_TABCONTROLW, L"", child | WS_CLIPSIBLINGS);
      for (Ctl page : form::pages()) {
        std::wstring text = fromUtf8(form::control(page).caption);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text.data();
        const LRESULT at = SendMessageW(h, TCM_GETITEMCOUNT, 0, 0);
        SendMessageW(h, TCM_INSERTITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
      }
      SetWindowSubclass(h, subclassProc, 2, reinterpret_cast<DWORD_PTR>(this));
      return h;
    }
    case Kind::BitBtn:
    case Kind::Button: {
      return create(0, L"BUTTON", caption.c_str(),
                    child | (c.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON));
    }
    case Kind::CheckBox:
      return create(0, L"BUTTON", caption.c_str(), child | BS_AUTOCHECKBOX);
    case Kind::FolderList:
      return create(WS_EX_CLIENTEDGE, L"LISTBOX", L"",
                    child | LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS |
                        LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_HSCROLL);
    case Kind::DriveBox: {
      return CreateWindowExW(0, L"COMBOBOX", L"", child | CBS_DROPDOWNLIST | WS_VSCROLL, r.left,
                             r.top, r.width, r.height + px(kDroppedList), parent, id, instance_,
                             this);
    }
    case Kind::ComboBox: {
      HWND h = CreateWindowExW(0, L"COMBOBOX", L"",
                               child | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL, r.left, r.top,
                               r.width, r.height + px(kDroppedList), parent, id, instance_, this);
      for (const char* mask : form::masks())
        SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(fromUtf8(mask).c_str()));
      SetWindowTextW(h, caption.c_str());
      return h;
    }
    case Kind::ProgressBar: {
      HWND h = create(0, PROGRESS_CLASSW, L"", child & ~WS_TABSTOP);
      SendMessageW(h, PBM_SETRANGE32, 0, 100);
      SendMessageW(h, PBM_SETPOS, 0, 0);
      return h;
    }
    case Kind::RichEdit: {
      const wchar_t* cls = MSFTEDIT_CLASS;
      if (LoadLibraryW(L"Msftedit.dll") == nullptr) {
        LoadLibraryW(L"riched20.dll");
        cls = RICHEDIT_CLASSW;
      }
      HWND h = create(WS_EX_CLIENTEDGE, cls, L"",
                      child | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL |
                          WS_VSCROLL | WS_HSCROLL | ES_DISABLENOSCROLL);
      SendMessageW(h, EM_SETTARGETDEVICE, 0, 1);  // no word wrap
      SendMessageW(h, EM_EXLIMITTEXT, 0, kLogCapacity);
      return h;
    }
    case Kind::Image: {
      return create(0, L"STATIC", L"", child | SS_OWNERDRAW | SS_NOTIFY);
    }
  }
  return nullptr;
}

// One font per design, for every control that has it: of the faces to try
// for the design, the first that fits best what all those controls show,
// judged by the face the system really gives, not by the name asked for.
HFONT Form1Window::fontFor(Ctl id) {
  const form::Font f = form::fontOf(id);
  const std::wstring key = fromUtf8(f.face) + L"/" + std::to_wstring(f.pixels) +
                           (f.bold ? L"b" : L"") + (f.underline ? L"u" : L"") +
                           (f.gb2312 ? L"g" : L"");
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  std::wstring shown;
  for (const form::Control& c : form::controls())
    if (form::fontOf(c.id) == f) shown += fromUtf8(form::shownCharacters(c.id));
  const std::wstring text = distinctCharacters(shown);
  HDC dc = GetDC(nullptr);
  HFONT chosen = nullptr;
  Fit best;
  for (const char* name : form::facesFor(f)) {
    const std::wstring face = fromUtf8(name);
    // The designed face keeps its character set; a stand-in is asked by name.
    const BYTE charset = f.gb2312 && face == fromUtf8(f.face) ? GB2312_CHARSET : DEFAULT_CHARSET;
    HFONT font = createFont(face, f, px(f.pixels), charset);
    const Fit fit = fitOf(dc, font, face, text, px(f.pixels));
    if (chosen == nullptr || fit > best) {
      if (chosen != nullptr) DeleteObject(chosen);
      chosen = font;
      best = fit;
    } else {
      DeleteObject(font);
    }
    if (best.covered == text.size() && best.sane && best.asked) break;
  }
  ReleaseDC(nullptr, dc);
  return fonts_.emplace(key, chosen).first->second;
}

// How far a label's text is drawn below its top (above it, when negative):
// so that its first baseline lies where the designed face had it.
int Form1Window::textOffset(HDC dc, Ctl label) const {
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  return form::labelBaseline(px(form::fontOf(label).pixels)) - metrics.tmAscent;
}

form::Size Form1Window::measure(Ctl label, const std::wstring& text) {
  HWND h = hwnd(label);
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, fontOf_[static_cast<size_t>(label)]);
  RECT r{0, 0, 0, 0};
  const std::wstring measured = text.empty() ? L" " : text;
  DrawTextW(dc, measured.c_str(), static_cast<int>(measured.size()), &r,
            DT_CALCRECT | DT_NOPREFIX | DT_LEFT);
  const int offset = textOffset(dc, label);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return form::Size{text.empty() ? 0 : r.right, r.bottom + offset};
}

// Through a bitmap, so that a changing label never shows its ground alone.
void Form1Window::paintLabel(HWND h, Ctl label) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(h, &paint);
  RECT r;
  GetClientRect(h, &r);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap =
      CreateCompatibleBitmap(dc, std::max<LONG>(r.right, 1), std::max<LONG>(r.bottom, 1));
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  FillRect(memory, &r, face_);
  HGDIOBJ oldFont = SelectObject(memory, fontOf_[static_cast<size_t>(label)]);
  const COLORREF colour = colours_[static_cast<size_t>(label)];
  SetTextColor(memory, colour != kNoColour ? colour : GetSysColor(COLOR_WINDOWTEXT));
  SetBkMode(memory, TRANSPARENT);
  const int n = GetWindowTextLengthW(h);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(h, text.data(), n + 1);
  RECT t = r;
  t.top += textOffset(memory, label);
  DrawTextW(memory, text.c_str(), n, &t, DT_LEFT | DT_NOPREFIX | DT_NOCLIP);
  BitBlt(dc, 0, 0, r.right, r.bottom, memory, 0, 0, SRCCOPY);
  SelectObject(memory, oldFont);
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
  EndPaint(h, &paint);
}

LRESULT CALLBACK Form1Window::labelProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  Form1Window* window = self(h);
  Ctl c;
  if (window == nullptr || !window->controlOf(h, &c) || form::control(c).kind != Kind::Label)
    return DefWindowProcW(h, msg, w, l);
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      window->paintLabel(h, c);
      return 0;
    case WM_SETTEXT: {
      const LRESULT done = DefWindowProcW(h, msg, w, l);
      InvalidateRect(h, nullptr, FALSE);
      return done;
    }
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(window->fontOf_[static_cast<size_t>(c)]);
    case WM_SETFONT:
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_SETCURSOR:
      if (!form::control(c).handCursor) break;
      SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
      return TRUE;
    case WM_MOUSEMOVE:
      if (form::control(c).handCursor) window->form_.mouseMoved(c);
      return 0;
    case WM_LBUTTONUP:
      if (form::control(c).handCursor) window->form_.clicked(c);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(h, msg, w, l);
}

void Form1Window::sizeLabel(Ctl label) {
  HWND h = hwnd(label);
  const int n = GetWindowTextLengthW(h);
  // The extra character is room for the terminating null, which the resize then cuts off again.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(h, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  const form::Size s = measure(label, text);
  SetWindowPos(h, nullptr, 0, 0, s.width, s.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The pages lie over the tab control's display area, above it, and are at
// least as large as their controls need.
void Form1Window::placePages() {
  HWND tabs = hwnd(Ctl::PageControl1);
  RECT area;
  GetClientRect(tabs, &area);
  SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  auto labelSize = [this](Ctl id) {
    RECT r;
    GetWindowRect(hwnd(id), &r);
    const form::Size text = measure(id, L"0");
    return form::Size{r.right - r.left, std::max<int>(r.bottom - r.top, text.height)};
  };
  int width = area.right - area.left;
  int height = area.bottom - area.top;
  for (Ctl page : form::pages()) {
    const form::Size need = form::pageExtent(page, labelSize, static_cast<int>(dpi_));
    width = std::max(width, need.width);
    height = std::max(height, need.height);
  }
  const form::Rect tab = scaled(form::control(Ctl::PageControl1).rect);
  for (Ctl page : form::pages())
    SetWindowPos(hwnd(page), HWND_TOP, tab.left + area.left, tab.top + area.top, width, height,
                 SWP_NOACTIVATE);
  SetWindowPos(tabs, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// One tooltip window, made on first use, serves all controls. TTF_IDISHWND makes the control's
// handle the tool's id, and TTF_SUBCLASS lets the tooltip watch the control's mouse messages
// itself. The tooltip copies the text, so the local string may go.
void Form1Window::addTooltip(HWND control, const char* hint) {
  if (tooltip_ == nullptr) {
    tooltip_ =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                        WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, hwnd(), nullptr, instance_, nullptr);
  }
  std::wstring text = fromUtf8(hint);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd();
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text.data();
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void Form1Window::show(int showState) {
  ShowWindow(hwnd(), showState);
  UpdateWindow(hwnd());
  SetFocus(hwnd(Ctl::PageControl1));
}

// A program driving the window from another process reads the face each
// control's font got from the control itself.
void Form1Window::recordFontFaces() {
  for (const form::Control& c : form::controls()) {
    HWND h = hwnd(c.id);
    HFONT font = fontOf_[static_cast<size_t>(c.id)];
    if (font == nullptr) continue;
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    if (ATOM atom = GlobalAddAtomW(face))
      SetPropW(h, kFontFaceProperty, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(atom)));
  }
}

// Climbs from h through its parents until one is in the table, because a control may have inner
// windows of its own: the edit field of ComboBox1 leads to ComboBox1. The position in hwnds_ is
// the Ctl value. When nothing matches, out is left untouched.
bool Form1Window::controlOf(HWND h, Ctl* out) const {
  for (; h != nullptr; h = GetParent(h)) {
    const auto it = std::find(hwnds_.begin(), hwnds_.end(), h);
    if (it != hwnds_.end()) {
      *out = static_cast<Ctl>(it - hwnds_.begin());
      return true;
    }
  }
  return false;
}

// Meant to see a message before it is dispatched; true means Enter has been dealt with and the
// message should go no further. Other messages, and windows not belonging to the form, give false.
bool Form1Window::preTranslate(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_RETURN) return false;
  Ctl focused;
  if (!controlOf(msg.hwnd, &focused)) return false;
  if ((focused == Ctl::ComboBox1 || focused == Ctl::DriveComboBox1) &&
      SendMessageW(hwnd(focused), CB_GETDROPPEDSTATE, 0, 0))
    return false;  // Enter closes the open list
  if (focused == Ctl::DirectoryListBox1) {
    const LRESULT item = SendMessageW(hwnd(focused), LB_GETCURSEL, 0, 0);
    if (item >= 0) form_.folderActivated(static_cast<size_t>(item));
    // Enter is used up by the folder list even when no folder is selected, so it never reaches
    // enterPressed from there.
    return true;
  }
  form_.enterPressed(focused);
  return true;
}

// Reached both when the user picks a tab and when the program sets one. The comparison with
// shownPage_ keeps the form from being told twice about the same page. shownPage_ is updated
// before pageChanged, so that a further page change made from inside that call starts from the
// right page.
void Form1Window::pageSelected() {
  const LRESULT index = SendMessageW(hwnd(Ctl::PageControl1), TCM_GETCURSEL, 0, 0);
  if (index < 0 || static_cast<size_t>(index) >= form::pages().size()) return;
  const size_t page = static_cast<size_t>(index);
  if (page == shownPage_) return;
  ShowWindow(hwnd(form::pages()[page]), SW_SHOW);
  ShowWindow(hwnd(form::pages()[shownPage_]), SW_HIDE);
  shownPage_ = page;
  form_.pageChanged(page);
}

// The object's pointer travels in the creation parameter and is stored at WM_NCCREATE. Some
// messages come even earlier; for those self gives null and the default procedure answers. During
// creation handle can run before hwnds_ holds the window.
LRESULT CALLBACK Form1Window::windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (Form1Window* window = self(h)) return window->handle(h, msg, w, l);
  return DefWindowProcW(h, msg, w, l);
}

// Panels and pages hand their children's notifications to the window.
LRESULT CALLBACK Form1Window::containerProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  Form1Window* window = self(h);
  if (window == nullptr) return DefWindowProcW(h, msg, w, l);
  switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
      // The result must be returned unchanged: for the colour messages it is the brush the child
      // paints its background with.
      return window->handle(window->hwnd(), msg, w, l);
    case WM_PAINT: {
      Ctl c;
      PAINTSTRUCT paint;
      // BeginPaint and EndPaint are needed even where no edge is drawn, since they mark the area
      // as painted; otherwise WM_PAINT would keep coming. Only panels get the raised edge, pages
      // stay flat.
      HDC dc = BeginPaint(h, &paint);
      if (window->controlOf(h, &c) && form::control(c).kind == Kind::Panel) {
        RECT r;
        GetClientRect(h, &r);
        DrawEdge(dc, &r, BDR_RAISEDOUTER | BDR_SUNKENINNER, BF_RECT);
      }
      EndPaint(h, &paint);
      return 0;
    }
    default:
      return DefWindowProcW(h, msg, w, l);
  }
}

LRESULT CALLBACK Form1Window::subclassProc(HWND h, UINT msg, WPARAM w, LPARAM l, UINT_PTR id,
                                           DWORD_PTR ref) {
  auto* window = reinterpret_cast<Form1Window*>(ref);
  if (id == 2 && msg == TCM_SETCURSEL) {  // a page chosen by the program
    const LRESULT previous = DefSubclassProc(h, msg, w, l);
    window->pageSelected();
    return previous;
  }
  return DefSubclassProc(h, msg, w, l);
}

LRESULT Form1Window::handle(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_COMMAND: {
      Ctl c;
      if (l == 0 || !controlOf(reinterpret_cast<HWND>(l), &c)) break;
      const UINT code = HIWORD(w);
      const Kind kind = form::control(c).kind;
      if (code == BN_CLICKED && form::isButton(c)) form_.clicked(c);
      if (kind == Kind::FolderList && code == LBN_DBLCLK) {
        const LRESULT item = SendMessageW(hwnd(c), LB_GETCURSEL, 0, 0);
        if (item >= 0) form_.folderActivated(static_cast<size_t>(item));
      }
      if (kind == Kind::DriveBox && code == CBN_SELCHANGE) {
        const LRESULT item = SendMessageW(hwnd(c), CB_GETCURSEL, 0, 0);
        if (item >= 0) form_.driveChosen(static_cast<size_t>(item));
      }
      return 0;
    }
    case WM_NOTIFY: {
      const auto* note = reinterpret_cast<const NMHDR*>(l);
      if (note->hwndFrom == hwnd(Ctl::PageControl1) && note->code == TCN_SELCHANGE) pageSelected();
      return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(w);
      Ctl c;
      if (controlOf(reinterpret_cast<HWND>(l), &c) && colours_[static_cast<size_t>(c)] != kNoColour)
        SetTextColor(dc, colours_[static_cast<size_t>(c)]);
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(face_);
    }
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
      const int index = static_cast<int>(item->CtlID) - form::kFirstControlId;
      if (index >= 0 && static_cast<size_t>(index) < form::kControlCount)
        item->itemHeight = static_cast<UINT>(form::control(static_cast<Ctl>(index)).itemHeight);
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(l);
      if (item->hwndItem == hwnd(Ctl::DirectoryListBox1)) drawFolderItem(*item);
      if (item->hwndItem == hwnd(Ctl::Image1)) drawImage(*item);
      return TRUE;
    }
    case WM_MOUSEMOVE:
      form_.mouseMoved(Ctl::TForm1);
      return 0;
    case WM_DPICHANGED:
      dpiChanged(LOWORD(w), reinterpret_cast<const RECT*>(l));
      return 0;
    case WM_CLOSE:
      if (form_.closeRequested()) DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(h, msg, w, l);
}

void Form1Window::drawFolderItem(const DRAWITEMSTRUCT& item) {
  if (item.itemID == static_cast<UINT>(-1)) return;
  HDC dc = item.hDC;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  FillRect(dc, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  const FolderRow row =
      item.itemID < folderRows_.size() ? folderRows_[item.itemID] : FolderRow{0, false};
  const int x = item.rcItem.left + px(2 + row.level * form::kFolderIndent);
  const int top = item.rcItem.top + px(3);
  // A folder: yellow, open on the current path.
  HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
  HGDIOBJ oldBrush = SelectObject(dc, yellow);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  Rectangle(dc, x, top + px(2), x + px(14), top + px(11));
  if (row.open) {
    const POINT flap[] = {{x + px(2), top + px(5)},
                          {x + px(16), top + px(5)},
                          {x + px(13), top + px(11)},
                          {x, top + px(11)}};
    Polygon(dc, flap, 4);
  } else {
    Rectangle(dc, x, top, x + px(6), top + px(3));
  }
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(yellow);
  const LRESULT length = SendMessageW(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0);
  std::wstring text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
  SendMessageW(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(std::max<LRESULT>(length, 0)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  RECT r = item.rcItem;
  r.left = x + px(19);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  if (item.itemState & ODS_FOCUS) DrawFocusRect(dc, &item.rcItem);
}

// The logo unscaled from its top-left corner, cut at the control's edges.
void Form1Window::drawImage(const DRAWITEMSTRUCT& item) {
  HDC source = CreateCompatibleDC(item.hDC);
  HGDIOBJ old = SelectObject(source, logo_);
  BitBlt(item.hDC, 0, 0, item.rcItem.right, item.rcItem.bottom, source, 0, 0, SRCCOPY);
  // The logo has to leave the memory DC before that is deleted, as a bitmap can be selected into
  // only one DC at a time.
  SelectObject(source, old);
  DeleteDC(source);
}

// The label is drawn anew whole, and where it stood before shows what is
// behind it: a label that shrinks leaves no piece of its old text.
void Form1Window::setText(Ctl label, const std::string& utf8) {
  HWND h = hwnd(label);
  RECT before;
  GetWindowRect(h, &before);
  MapWindowPoints(nullptr, GetParent(h), reinterpret_cast<POINT*>(&before), 2);
  SetWindowTextW(h, labelText(utf8).c_str());
  sizeLabel(label);
  RedrawWindow(GetParent(h), &before, nullptr, RDW_INVALIDATE | RDW_ERASE);
  InvalidateRect(h, nullptr, FALSE);
}

void Form1Window::setVisible(Ctl control, bool visible) {
  // SW_SHOWNA shows the control without activating it, so the focus stays where it is.
  ShowWindow(hwnd(control), visible ? SW_SHOWNA : SW_HIDE);
}

bool Form1Window::isChecked(Ctl checkBox) {
  return SendMessageW(hwnd(checkBox), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Form1Window::setChecked(Ctl checkBox, bool checked) {
  SendMessageW(hwnd(checkBox), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Form1Window::setColour(Ctl label, form::Colour colour) {
  colours_[static_cast<size_t>(label)] = rgb(colour);
  InvalidateRect(hwnd(label), nullptr, FALSE);
}

// The message passes through subclassProc, which swaps the pages and tells the form. A control
// that is not a page is ignored.
void Form1Window::setActivePage(Ctl page) {
  const auto pages = form::pages();
  const auto it = std::find(pages.begin(), pages.end(), page);
  if (it == pages.end()) return;
  SendMessageW(hwnd(Ctl::PageControl1), TCM_SETCURSEL, static_cast<WPARAM>(it - pages.begin()), 0);
}

void Form1Window::setProgress(int position) {
  SendMessageW(hwnd(Ctl::ProgressBar1), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// The log takes a run's lines when the run's view is drawn (paintRunNow),
// all those since the last time in one insertion at the top: inserting
// them one by one would have the log lay out and draw itself for each, and
// a run of small files would spend more on that than on cleaning them. A
// line is refused at once when the log's capacity could not take it whole.
void Form1Window::insertLogLine(const std::string& line) {
  std::wstring text = fromEngine(line);
  // Lines are separated, not ended, by the paragraph mark: no empty last line.
  const size_t added = text.size() + (logLength_ + pendingLength_ > 0 ? 1 : 0);
  if (logRefused_ || logLength_ + pendingLength_ + added > static_cast<size_t>(kLogCapacity))
    throw std::runtime_error("RichEdit line insertion error");
  pending_.push_back(std::move(text));
  pendingLength_ += added;
}

void Form1Window::flushLog() {
  if (pending_.empty()) return;
  std::wstring batch;
  batch.reserve(pendingLength_ + 1);
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
    if (!batch.empty()) batch += L'\r';
    batch += *it;
  }
  if (logLength_ > 0) batch += L'\r';
  pending_.clear();
  pendingLength_ = 0;
  HWND log = hwnd(Ctl::RichEdit1);
  SendMessageW(log, EM_SETSEL, 0, 0);
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(batch.c_str()));
  // The caret ends where the text that went in ends. Should the log have
  // taken less, what went in comes out again and the next line fails.
  CHARRANGE caret{};
  SendMessageW(log, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&caret));
  if (caret.cpMin != static_cast<LONG>(batch.size())) {
    SendMessageW(log, EM_SETSEL, 0, caret.cpMin);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    logRefused_ = true;
    return;
  }
  logLength_ += batch.size();
}

void Form1Window::clearLog() {
  pending_.clear();
  pendingLength_ = 0;
  logLength_ = 0;
  logRefused_ = false;
  SetWindowTextW(hwnd(Ctl::RichEdit1), L"");
}

std::string Form1Window::maskText() {
  HWND box = hwnd(Ctl::ComboBox1);
  const int n = GetWindowTextLengthW(box);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(box, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  return toEngine(text);
}

void Form1Window::showFolders(const form::FolderListModel& folders) {
  HWND list = hwnd(Ctl::DirectoryListBox1);
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  folderRows_.clear();
  int widest = 0;
  HDC dc = GetDC(list);
  HGDIOBJ old = SelectObject(dc, fontOf_[static_cast<size_t>(Ctl::DirectoryListBox1)]);
  for (const form::FolderItem& f : folders.items()) {
    const std::wstring name = fromEngine(f.name);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    folderRows_.push_back({f.level, f.open});
    SIZE size{};
    GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &size);
    widest = std::max(widest, static_cast<int>(size.cx) + px(23 + f.level * form::kFolderIndent));
  }
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest), 0);
  SendMessageW(list, LB_SETCURSEL, folders.currentItem(), 0);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

void Form1Window::showDrives(const std::vector<std::string>& drives, int current) {
  HWND box = hwnd(Ctl::DriveComboBox1);
  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  for (const std::string& d : drives)
    SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(fromEngine(d).c_str()));
  // Selecting by message sends no CBN_SELCHANGE, so filling the box does not come back to the form
  // as a driveChosen call.
  SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(current), 0);
}

void Form1Window::paintRunNow() {
  flushLog();
  RedrawWindow(hwnd(Ctl::TabSheet2), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// Posted, so that the page change or click that asked for it has returned
// before the window and its controls go.
void Form1Window::closeWindow() {
  PostMessageW(hwnd(), WM_CLOSE, 0, 0);
}

namespace {

BOOL CALLBACK findMainWindow(HWND h, LPARAM out) {
  wchar_t name[64] = {};
  GetClassNameW(h, name, 64);
  if (wcscmp(name, kWindowClass) != 0) return TRUE;
  *reinterpret_cast<HWND*>(out) = h;
  return FALSE;
}

// The main window of the calling thread, whose handlers show the boxes.
HWND threadMainWindow() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), findMainWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

WindowSeams win32Seams() {
  WindowSeams seams = platformSeams();
  seams.messageBox = [](const std::string& text, const std::string& caption, BoxIcon icon,
                        BoxOwner owner) {
    // A window not shown yet takes no input; a box it owned would have no
    // taskbar button to be found by.
    HWND window = owner == BoxOwner::kWindow ? threadMainWindow() : nullptr;
    if (window != nullptr && !IsWindowVisible(window)) window = nullptr;
    MessageBoxW(window, fromUtf8(text).c_str(), fromUtf8(caption).c_str(),
                MB_OK | (icon == BoxIcon::kCritical ? MB_ICONERROR : MB_ICONINFORMATION));
  };
  return seams;
}

}  // namespace quorvin::win32
