#pragma once
// The Win32 view of TForm1: one native control per row of the layout table,
// made with the wide API (ids from form::nativeId), events forwarded to the
// form, the form's requests carried out with window messages.

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "engine/records.h"
#include "form/form1.h"
#include "form/form_view.h"
#include "form/layout.h"

namespace quorvin::win32 {

// The window property, on every control that has a font, holding a global
// atom with the face name its font got: how a program driving the window
// from outside checks the fonts.
inline constexpr const wchar_t* kFontFaceProperty = L"QuorvinFontFace";
// The class name of the main window.
inline constexpr const wchar_t* kWindowClass = L"QuorvinForm1";
// The most characters the log holds; a line that does not fit is refused.
inline constexpr LPARAM kLogCapacity = LPARAM{1} << 24;

class Form1Window : public form::FormView {
 public:
  // Builds the window from the table and runs FormCreate; an error there is
  // shown in the error box and the window is usable all the same. Not shown
  // yet.
  Form1Window(Settings& settings, AppState& state, WindowSeams seams, HINSTANCE instance);
  ~Form1Window() override;
  Form1Window(const Form1Window&) = delete;
  Form1Window& operator=(const Form1Window&) = delete;

  HWND hwnd() const { return hwnd(form::Ctl::TForm1); }
  HWND hwnd(form::Ctl id) const { return hwnds_[static_cast<size_t>(id)]; }
  // Shows the window and gives the first control the focus.
  void show(int showState);
  // Enter before the dialog manager sees it; true when the window took it.
  bool preTranslate(const MSG& msg);

  // FormView.
  void setText(form::Ctl label, const std::string& utf8) override;
  void setVisible(form::Ctl control, bool visible) override;
  bool isChecked(form::Ctl checkBox) override;
  void setChecked(form::Ctl checkBox, bool checked) override;
  void setColour(form::Ctl label, form::Colour colour) override;
  void setActivePage(form::Ctl page) override;
  void setProgress(int position) override;
  void insertLogLine(const std::string& line) override;
  void clearLog() override;
  std::string maskText() override;
  void showFolders(const form::FolderListModel& folders) override;
  void showDrives(const std::vector<std::string>& drives, int current) override;
  void paintRunNow() override;
  void closeWindow() override;

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
  static LRESULT CALLBACK containerProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
  static LRESULT CALLBACK labelProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
  static LRESULT CALLBACK subclassProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l, UINT_PTR id,
                                       DWORD_PTR self);
  LRESULT handle(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
  void registerClasses();
  void build();
  HWND make(const form::Control& c);
  // A length of the table, or a rectangle, at the window's resolution.
  int px(int length) const { return form::scaled(length, static_cast<int>(dpi_)); }
  form::Rect scaled(const form::Rect& r) const;
  void layOut();
  void dpiChanged(UINT dpi, const RECT* suggested);
  void fitComboHeight(HWND box, int height);
  void setGlyph(const form::Control& c);
  HFONT fontFor(form::Ctl id);
  void dropFonts();
  void sizeLabel(form::Ctl label);
  int textOffset(HDC dc, form::Ctl label) const;
  form::Size measure(form::Ctl label, const std::wstring& text);
  void paintLabel(HWND h, form::Ctl label);
  void flushLog();
  void placePages();
  void recordFontFaces();
  void pageSelected();
  void addTooltip(HWND control, const char* hint);
  bool controlOf(HWND hwnd, form::Ctl* out) const;
  void drawFolderItem(const DRAWITEMSTRUCT& item);
  void drawImage(const DRAWITEMSTRUCT& item);

  TForm1 form_;
  HINSTANCE instance_;
  std::array<HWND, form::kControlCount> hwnds_{};
  std::array<COLORREF, form::kControlCount> colours_{};
  std::map<std::wstring, HFONT> fonts_;
  std::array<HFONT, form::kControlCount> fontOf_{};  // what each control was given
  std::vector<HIMAGELIST> glyphs_;                   // by control, those with a picture
  HWND tooltip_ = nullptr;
  HBRUSH face_ = nullptr;
  HBITMAP logo_ = nullptr;
  struct FolderRow {
    int level;
    bool open;
  };
  std::vector<FolderRow> folderRows_;
  size_t shownPage_ = 0;
  UINT dpi_ = 96;
  // The run's lines not yet in the log, oldest first, and the characters
  // they and the log hold, separators counted.
  std::vector<std::wstring> pending_;
  size_t pendingLength_ = 0;
  size_t logLength_ = 0;
  bool logRefused_ = false;
};

// The window's real seams: MessageBoxW, owned by the thread's main window
// when the form asks for that, and the platform's shell.
WindowSeams win32Seams();

}  // namespace quorvin::win32
