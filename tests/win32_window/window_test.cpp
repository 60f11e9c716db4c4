// The real quorvin.exe, started in this Wine prefix (or on Windows) and
// driven by control: the first start's registry values, a run that cleans
// as quorvin-clean does, Remove .BAK, the settings boxes at the next save,
// the warned close with its restart, Exit, Enter and the fonts.

#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/backup_list.h"
#include "tests/support/same_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/win32_window/driver.h"
#include "tests/windows/wine.h"
#include "ui/win32/form1_window.h"
#include "ui/win32/text.h"

namespace quorvin::test::win32 {
namespace {

using form::Ctl;

constexpr const wchar_t* kKey = L"Software\\Ostrevel\\Quorvin";
const std::string kPage = "<P>a   b  </P>   \r\nSecond    line\r\n";

std::string windowsFolder() {
  char buf[MAX_PATH] = {};
  GetWindowsDirectoryA(buf, MAX_PATH);
  return buf;
}

std::string backupList() {
  return windowsFolder() + "\\" + BackupList::kFileName;
}

struct Value {
  std::wstring name;
  DWORD type;
  std::vector<BYTE> data;
};

// The values of the settings key, in the registry's order.
std::vector<Value> storedValues() {
  std::vector<Value> values;
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD nameSize = 64, type = 0, size = 1024;
    std::vector<BYTE> data(size);
    if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
      break;
    data.resize(size);
    values.push_back({name, type, data});
  }
  RegCloseKey(key);
  return values;
}

DWORD storedNumber(const wchar_t* name) {
  for (const Value& v : storedValues())
    if (v.name == name && v.data.size() == 4) return *reinterpret_cast<const DWORD*>(v.data.data());
  return 0xFFFFFFFF;
}

// A value's bytes as the program's own (code page) calls read them.
std::string storedBytes(const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Ostrevel\\Quorvin", 0, KEY_READ, &key) != 0)
    return {};
  std::string data(1024, '\0');
  DWORD size = static_cast<DWORD>(data.size());
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) !=
      0)
    size = 0;
  RegCloseKey(key);
  data.resize(size);
  return data;
}

// Stores settings as an earlier save would have, the last folder given.
void storeSettings(const std::string& lastFolder, DWORD keepBackups = 1) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const std::pair<const wchar_t*, DWORD> numbers[] = {
      {L"BAK", keepBackups}, {L"close", 0}, {L"zml", 1}, {L"Readonly", 1},
      {L"tool", 1},          {L"sycs", 5},  {L"HTM", 1}};
  for (const auto& [name, value] : numbers)
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  // In UTF-16, as the program reads it: a name outside the code page stays whole.
  const std::wstring folder = quorvin::win32::fromUtf8(lastFolder);
  RegSetValueExW(key, L"dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// The user's Documents folder, as the system names it.
std::string documentsFolder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path)))
    folder = quorvin::win32::toUtf8(path);
  CoTaskMemFree(path);
  return folder;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// The window's resolution, as the system tells it.
int dpiOf(HWND h) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow != nullptr) {
    if (const UINT dpi = getDpiForWindow(h)) return static_cast<int>(dpi);
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

RECT within(HWND h, HWND parent) {
  RECT r;
  GetWindowRect(h, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

class WindowExe : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  static void clean() {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ostrevel");
    DeleteFileA(backupList().c_str());
  }

  std::wstring exe() const { return hostPath(QUORVIN_EXE); }
  HWND at(Program& p, Ctl id) { return control(p.window(), id); }
  // The folder the folder list shows: the drive box's root joined with the
  // open folders below it, as the list's selected item ends them.
  std::string shownFolder(Program& p) { return listedFolder(at(p, Ctl::DirectoryListBox1)); }
  // Start pressed on the processing page; waits for the run to end.
  void runStart(Program& p) {
    choosePage(p.window(), 1);
    click(at(p, Ctl::BitBtn2));
    ASSERT_TRUE(waitUntil([&] { return isVisible(at(p, Ctl::BitBtn3)); }))
        << "the run never ended: " << waitForBox(p.id(), 0).text;
  }
  // Closes through the Exit page and waits for the process to end.
  void exitThroughExitPage(Program& p) {
    choosePage(p.window(), 4);
    DWORD code = 1;
    ASSERT_TRUE(p.waitForExit(15000, &code));
    EXPECT_EQ(code, 0u);
  }

  TempDir dir;
};

// No Windows since 9x has "C:\MY DOCUMENTS": the first start still stores
// it, then opens in the user's Documents folder without an error box.
TEST_F(WindowExe, FirstStartWritesTheEightValuesInOrderAndOpensInDocuments) {
  ASSERT_FALSE(exists("C:\\MY DOCUMENTS"));
  Program p(exe());
  ASSERT_TRUE(p.started());
  ASSERT_NE(p.window(), nullptr);
  const std::vector<Value> values = storedValues();
  const std::pair<const wchar_t*, DWORD> expected[] = {
      {L"BAK", REG_DWORD},  {L"close", REG_DWORD}, {L"zml", REG_DWORD}, {L"Readonly", REG_DWORD},
      {L"tool", REG_DWORD}, {L"sycs", REG_DWORD},  {L"HTM", REG_DWORD}, {L"dir", REG_SZ}};
  ASSERT_EQ(values.size(), 8u);
  // Windows enumerates values in the order they were written; Wine sorts
  // them by name, so there only the names and types are checked.
  const bool written = !runningUnderWine();
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const auto it = std::find_if(values.begin(), values.end(),
                                 [&](const Value& v) { return v.name == expected[i].first; });
    ASSERT_NE(it, values.end());
    EXPECT_EQ(it->type, expected[i].second);
    if (written) {
      EXPECT_EQ(it - values.begin(), static_cast<ptrdiff_t>(i));
    }
  }
  EXPECT_EQ(storedNumber(L"close"), 0u);
  EXPECT_EQ(storedNumber(L"sycs"), 1u);
  EXPECT_EQ(storedBytes("dir"), std::string("C:\\MY DOCUMENTS\0", 16));
  EXPECT_EQ(textOf(p.window()), "QUORVIN v1.80");
  EXPECT_EQ(topWindowOf(p.id(), L"#32770"), nullptr) << waitForBox(p.id(), 0).text;
  EXPECT_EQ(shownFolder(p), documentsFolder());
  exitThroughExitPage(p);
  EXPECT_EQ(storedNumber(L"sycs"), 2u);
  EXPECT_EQ(storedBytes("dir"), documentsFolder() + '\0');
}

// A last folder that is gone, or empty, falls back as on the first start,
// never to the folder the window was started in.
TEST_F(WindowExe, MissingOrEmptyLastFolderFallsBackToDocuments) {
  for (const std::string& last : {dir / "gone", std::string()}) {
    SCOPED_TRACE(last);
    storeSettings(last);
    Program p(exe());
    ASSERT_NE(p.window(), nullptr);
    EXPECT_EQ(topWindowOf(p.id(), L"#32770"), nullptr) << waitForBox(p.id(), 0).text;
    EXPECT_EQ(shownFolder(p), documentsFolder());
    exitThroughExitPage(p);
    EXPECT_EQ(storedBytes("dir"), documentsFolder() + '\0');
  }
}

TEST_F(WindowExe, StartCleansAsQuorvinCleanDoesAndReportsTheRun) {
  const std::string site = dir.mkdir("site");
  const std::string copy = dir.mkdir("copy");
  for (const char* name : {"A.HTM", "sub\\B.HTM", "notes.txt"}) {
    dir.write(std::string("site\\") + name, kPage);
    dir.write(std::string("copy\\") + name, kPage);
  }
  // quorvin-clean first: the open window holds the backup list.
  ProcessResult cli = runProcess({QUORVIN_CLEAN_EXE, copy});
  ASSERT_EQ(cli.exitCode, 0) << cli.err;
  storeSettings(site);
  Program p(exe());
  ASSERT_NE(p.window(), nullptr);
  runStart(p);
  for (const char* name : {"A.HTM", "sub\\B.HTM", "notes.txt", "A.HTM.bak"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(sameBytes(readFile(site + "\\" + name), readFile(copy + "\\" + name)));
  }
  const std::vector<std::string> log = lines(textOf(at(p, Ctl::RichEdit1)));
  ASSERT_EQ(log.size(), 2u) << textOf(at(p, Ctl::RichEdit1));
  EXPECT_EQ(log[0], site + "\\sub\\B.HTM");
  EXPECT_EQ(log[1], site + "\\A.HTM");
  EXPECT_EQ(SendMessageW(at(p, Ctl::ProgressBar1), PBM_GETPOS, 0, 0), 100);
  const std::vector<std::string> out = lines(cli.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(textOf(at(p, Ctl::Label23)), out.back());
  EXPECT_TRUE(isVisible(at(p, Ctl::BitBtn4)));

  // Remove .BAK deletes the run's backups, and only them.
  click(at(p, Ctl::BitBtn4));
  // The click is posted: wait until the window has removed both.
  EXPECT_TRUE(waitUntil(
      [&] { return !exists(site + "\\A.HTM.bak") && !exists(site + "\\sub\\B.HTM.bak"); }));
  EXPECT_TRUE(exists(site + "\\A.HTM"));
  exitThroughExitPage(p);
  EXPECT_FALSE(exists(backupList()));  // a normal close discards the list
}

// A name the code page cannot hold reached the engine best-fitted, or as
// "?", and the log showed another name; with backups, which a list in the
// code page could not name, it was passed over.
TEST_F(WindowExe, ANameOutsideTheCodePageIsCleanedAndLoggedAsItIs) {
  const std::string site = dir.mkdir("site");
  const std::string name = "\xE4\xB8\xAD\xE6\x96\x87\xEF\xBC\xA1.HTM";  // 中文Ａ.HTM
  const std::string page = dir.write("site\\" + name, kPage);
  dir.write("site\\A.HTM", kPage);
  storeSettings(site);
  Program p(exe());
  ASSERT_NE(p.window(), nullptr);
  runStart(p);
  const std::vector<std::string> log = lines(textOf(at(p, Ctl::RichEdit1)));
  EXPECT_NE(std::find(log.begin(), log.end(), page), log.end()) << textOf(at(p, Ctl::RichEdit1));
  EXPECT_TRUE(sameBytes(readFile(page), readFile(site + "\\A.HTM")));
  EXPECT_NE(readFile(site + "\\A.HTM"), kPage);
  EXPECT_TRUE(sameBytes(readFile(page + ".bak"), kPage));

  // Remove .BAK finds it in the list.
  click(at(p, Ctl::BitBtn4));
  EXPECT_TRUE(waitUntil([&] { return !exists(page + ".bak") && !exists(site + "\\A.HTM.bak"); }));
  exitThroughExitPage(p);
  EXPECT_FALSE(exists(backupList()));
}

TEST_F(WindowExe, SettingsBoxesAreStoredAtTheNextSave) {
  storeSettings(dir.mkdir("site"));
  Program p(exe());
  ASSERT_NE(p.window(), nullptr);
  choosePage(p.window(), 2);
  click(at(p, Ctl::CheckBox1));  // process subfolders: off
  click(at(p, Ctl::CheckBox6));  // markup mode: off
  ASSERT_TRUE(waitUntil(
      [&] { return SendMessageW(at(p, Ctl::CheckBox6), BM_GETCHECK, 0, 0) == BST_UNCHECKED; }));
  EXPECT_EQ(storedNumber(L"zml"), 1u);  // nothing saved yet
  runStart(p);
  EXPECT_EQ(storedNumber(L"zml"), 0u);
  EXPECT_EQ(storedNumber(L"HTM"), 0u);
  EXPECT_EQ(storedNumber(L"BAK"), 1u);
  exitThroughExitPage(p);
}

TEST_F(WindowExe, ClosingFromTheSettingsPageWarnsAndStartsACopy) {
  storeSettings(dir.mkdir("site"));
  Program p(exe());
  ASSERT_NE(p.window(), nullptr);
  choosePage(p.window(), 2);
  PostMessageW(p.window(), WM_CLOSE, 0, 0);
  Box box = waitForBox(p.id());
  ASSERT_NE(box.hwnd, nullptr);
  EXPECT_EQ(box.caption, "这样做不安全");
  EXPECT_EQ(box.text, "请使用退出按钮，OK ?");
  EXPECT_TRUE(box.hasIcon);
  // Nobody's box: the window stays usable beside it.
  EXPECT_EQ(GetWindow(box.hwnd, GW_OWNER), nullptr);
  EXPECT_TRUE(IsWindowEnabled(p.window()));
  EXPECT_TRUE(exists(backupList()));  // closed and kept for the copy
  dismiss(box);
  ASSERT_TRUE(p.waitForExit(15000));
  std::vector<DWORD> copies;
  ASSERT_TRUE(waitUntil([&] {
    copies = processesWithWindow(quorvin::win32::kWindowClass, p.id());
    return !copies.empty();
  }));
  // The copy is an ordinary start: close it through its Exit page.
  HWND copy = topWindowOf(copies[0], quorvin::win32::kWindowClass);
  choosePage(copy, 4);
  EXPECT_TRUE(waitUntil([&] { return !IsWindow(copy); }));
}

// An error box is the window's: above it and keeping it from input while it
// shows, so that no second run can start beside it.
TEST_F(WindowExe, ErrorBoxIsModalToTheWindow) {
  const std::string site = dir.mkdir("site");
  const std::string page = dir.write("site\\A.HTM", kPage);
  // Held open without sharing: the run fails on it with a sharing violation.
  HANDLE held = CreateFileW(quorvin::win32::fromUtf8(page).c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  storeSettings(site);
  Program p(exe());
  ASSERT_NE(p.window(), nullptr);
  choosePage(p.window(), 1);
  click(at(p, Ctl::BitBtn2));
  Box box = waitForBox(p.id());
  CloseHandle(held);
  ASSERT_NE(box.hwnd, nullptr);
  EXPECT_EQ(box.text, "I/O error 32.");
  EXPECT_EQ(GetWindow(box.hwnd, GW_OWNER), p.window());
  EXPECT_FALSE(IsWindowEnabled(p.window()));
  dismiss(box);
  EXPECT_TRUE(waitUntil([&] { return IsWindowEnabled(p.window()) != FALSE; }));
  EXPECT_EQ(readFile(page), kPage);
  exitThroughExitPage(p);
}

// Whether the ink of a label spans it from its left edge to its right with
// no gap wider than a space, as a whole line of text does.
::testing::AssertionResult drawnWhole(HWND label) {
  const Pixels shown = screenPixels(label);
  if (shown.width <= 0) return ::testing::AssertionFailure() << "nothing on the screen";
  int leftmost = shown.width, rightmost = -1, widestGap = 0, gap = 0;
  for (int x = 0; x < shown.width; ++x) {
    bool ink = false;
    for (int y = 0; y < shown.height && !ink; ++y) ink = shown.inked(x, y);
    if (!ink) {
      ++gap;
      continue;
    }
    if (rightmost >= 0) widestGap = std::max(widestGap, gap);
    gap = 0;
    leftmost = std::min(leftmost, x);
    rightmost = x;
  }
  const int slack = shown.height / 4;
  if (leftmost <= slack && rightmost >= shown.width - 1 - slack && widestGap <= shown.height / 2)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "ink from " << leftmost << " to " << rightmost << " of "
                                       << shown.width << ", widest gap " << widestGap;
}

// The totals label shows its whole text after each run made it longer,
// without anything else drawing the window again.
TEST_F(WindowExe, TotalsLabelIsDrawnWholeWhenItsTextGrows) {
  const std::string site = dir.mkdir("site");
  dir.write("site\\A.HTM", "a \r\n");
  storeSettings(site, 0);
  Program p(exe());
  ASSERT_NE(p.window(), nullptr);
  runStart(p);
  HWND totals = at(p, Ctl::Label23);
  for (int copies : {1, 3, 10, 30, 100, 300}) {
    const std::string before = textOf(totals);
    std::string page;
    for (int i = 0; i < copies; ++i) page += kPage;
    dir.write("site\\P" + std::to_string(copies) + ".HTM", page);
    click(at(p, Ctl::BitBtn2));
    ASSERT_TRUE(waitUntil([&] { return textOf(totals) != before; }));
    Sleep(300);  // what the window draws of itself, and nothing more
    EXPECT_TRUE(drawnWhole(totals)) << before << " -> " << textOf(totals);
  }
  exitThroughExitPage(p);
}

// "处理进程" stands clear of the progress bar under it: the row right above
// the bar holds no ink of the label.
TEST_F(WindowExe, ProgressCaptionStandsClearOfTheBar) {
  storeSettings(dir.mkdir("site"));
  Program p(exe());
  ASSERT_NE(p.window(), nullptr);
  choosePage(p.window(), 1);
  Sleep(500);
  HWND caption = at(p, Ctl::Label5);
  const Pixels page = screenPixels(GetParent(caption));
  const RECT label = within(caption, GetParent(caption));
  const RECT bar = within(at(p, Ctl::ProgressBar1), GetParent(caption));
  int lowest = -1;
  for (int y = label.top; y < bar.top; ++y)
    for (int x = label.left; x < label.right; ++x)
      if (page.inked(x, y)) lowest = y;
  ASSERT_GE(lowest, 0) << "the caption shows nothing";
  EXPECT_LT(lowest, bar.top - 1) << "the caption's ink reaches the bar at " << bar.top;
  exitThroughExitPage(p);
}

TEST_F(WindowExe, EnterPressesTheFocusedButtonElseTheDefault) {
  const std::string site = dir.mkdir("site");
  dir.write("site\\A.HTM", kPage);
  storeSettings(site);
  Program p(exe());
  ASSERT_NE(p.window(), nullptr);
  // On the folder page, Enter in the mask box presses OK.
  HWND mask = at(p, Ctl::ComboBox1);
  HWND edit = FindWindowExW(mask, nullptr, L"Edit", nullptr);
  ASSERT_NE(edit, nullptr);
  pressEnter(edit);
  ASSERT_TRUE(waitUntil([&] { return isVisible(at(p, Ctl::BitBtn2)); }));
  // On the processing page, Enter on Clear clears and starts nothing.
  pressEnter(at(p, Ctl::Button2));
  pressEnter(at(p, Ctl::RichEdit1));  // from the log: Start
  ASSERT_TRUE(waitUntil([&] { return isVisible(at(p, Ctl::BitBtn3)); }));
  EXPECT_EQ(lines(textOf(at(p, Ctl::RichEdit1))).size(), 1u);
  pressEnter(at(p, Ctl::Button2));
  EXPECT_TRUE(waitUntil([&] { return textOf(at(p, Ctl::RichEdit1)).empty(); }));
  Sleep(300);
  EXPECT_TRUE(textOf(at(p, Ctl::RichEdit1)).empty());
  exitThroughExitPage(p);
}

// Every control at its designed place and size relative to its parent, at
// dpi, combo boxes closed; every label whole inside its page or inside its
// panel's bevel, and every page large enough for its controls as drawn.
void expectLaidOutAt(HWND window, int dpi) {
  auto at = [dpi](int designed) { return MulDiv(designed, dpi, 96); };
  for (const form::Control& c : form::controls()) {
    if (c.kind == form::Kind::Window || c.kind == form::Kind::Page) continue;
    SCOPED_TRACE(c.name);
    HWND h = control(window, c.id);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetDlgCtrlID(h), form::nativeId(c.id));
    const RECT r = within(h, GetParent(h));
    EXPECT_EQ(r.left, at(c.rect.left));
    EXPECT_EQ(r.top, at(c.rect.top));
    if (c.kind != form::Kind::Label) {
      EXPECT_EQ(r.right - r.left, at(c.rect.width));
      EXPECT_EQ(r.bottom - r.top, at(c.rect.height));
    }
    if (c.parent == Ctl::TForm1) continue;
    RECT inside;
    GetClientRect(GetParent(h), &inside);
    if (form::control(c.parent).kind == form::Kind::Panel) InflateRect(&inside, -2, -2);
    EXPECT_LE(r.right, inside.right) << "room " << inside.right;
    EXPECT_LE(r.bottom, inside.bottom) << "room " << inside.bottom;
  }
}

TEST_F(WindowExe, ControlsStandWhereDesignedAndPagesHoldThemWhole) {
  storeSettings(dir.mkdir("site"));
  Program p(exe());
  ASSERT_NE(p.window(), nullptr);
  const int dpi = dpiOf(p.window());
  RecordProperty("dpi", dpi);
  expectLaidOutAt(p.window(), dpi);
  RECT outer;
  GetWindowRect(p.window(), &outer);
  EXPECT_EQ(outer.right - outer.left, MulDiv(490, dpi, 96));
  EXPECT_EQ(outer.bottom - outer.top, MulDiv(348, dpi, 96));
  exitThroughExitPage(p);
}

// Moved to a monitor of another resolution, the window lays itself out
// again at that resolution: Wine has one monitor, so the change is told.
TEST_F(WindowExe, ResolutionChangeLaysTheWindowOutAgain) {
  storeSettings(dir.mkdir("site"));
  Program p(exe());
  ASSERT_NE(p.window(), nullptr);
  const int dpi = dpiOf(p.window()) == 192 ? 96 : 192;
  DWORD_PTR ignored = 0;
  ASSERT_TRUE(SendMessageTimeoutW(p.window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), 0,
                                  SMTO_ABORTIFHUNG, 10000, &ignored));
  expectLaidOutAt(p.window(), dpi);
  RECT outer;
  GetWindowRect(p.window(), &outer);
  EXPECT_EQ(outer.right - outer.left, MulDiv(490, dpi, 96));
  exitThroughExitPage(p);
}

// The texts that a control shows, as read from it: its caption, the lines
// of a list, the tabs' captions.
std::wstring shownText(HWND h, Ctl id) {
  std::wstring text = quorvin::win32::fromUtf8(textOf(h));
  if (id == Ctl::PageControl1)
    for (Ctl page : form::pages()) text += quorvin::win32::fromUtf8(form::control(page).caption);
  if (form::control(id).kind == form::Kind::FolderList) {
    const LRESULT count = SendMessageW(h, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      const LRESULT length = SendMessageW(h, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
      std::wstring item(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
      SendMessageW(h, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
      text += item.c_str();
    }
  }
  return text;
}

// Whatever the locale and the fonts at hand, every character a control
// shows has a glyph in the face its font really got, so that none is drawn
// as a box: Chinese, and Latin letters, digits and the punctuation of paths.
// With only Latin fonts (QUORVIN_TEST_FONTS=latin) no face has Chinese, and
// the rest must still show.
TEST_F(WindowExe, EveryControlsFaceHasTheGlyphsOfItsText) {
  const bool latinOnly = GetEnvironmentVariableW(L"QUORVIN_TEST_FONTS", nullptr, 0) > 0;
  const std::string site = dir.mkdir("网站 Site_1");
  dir.write("网站 Site_1\\首页 (Home) [v2], 1-2 ~x.HTM", kPage);
  dir.mkdir("网站 Site_1\\新闻 news");
  storeSettings(site, 0);  // without backups, which the code page's list could not name
  Program p(exe());
  ASSERT_NE(p.window(), nullptr);
  runStart(p);
  choosePage(p.window(), 3);  // the About page writes its credits
  ASSERT_TRUE(waitUntil([&] { return !textOf(at(p, Ctl::Label9)).empty(); }));
  HDC dc = GetDC(nullptr);
  for (const form::Control& c : form::controls()) {
    if (c.kind == form::Kind::Window || c.kind == form::Kind::Page || c.kind == form::Kind::Panel ||
        c.kind == form::Kind::Image || c.kind == form::Kind::ProgressBar)
      continue;
    SCOPED_TRACE(c.name);
    HWND h = at(p, c.id);
    std::string face;
    ASSERT_TRUE(waitUntil([&] { return !(face = fontFaceOf(h)).empty(); }, 5000));
    std::wstring text;
    for (wchar_t ch : shownText(h, c.id))
      if (ch > L' ' && !(latinOnly && ch >= 0x2E80)) text += ch;
    if (text.empty()) continue;
    const form::Font design = form::fontOf(c.id);
    HFONT font = CreateFontW(-design.pixels, 0, 0, 0, design.bold ? FW_BOLD : FW_NORMAL, 0, 0, 0,
                             DEFAULT_CHARSET, 0, 0, 0, 0, quorvin::win32::fromUtf8(face).c_str());
    HGDIOBJ old = SelectObject(dc, font);
    std::vector<WORD> glyphs(text.size());
    ASSERT_EQ(GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                               GGI_MARK_NONEXISTING_GLYPHS),
              text.size());
    std::wstring missing;
    for (size_t i = 0; i < text.size(); ++i)
      if (glyphs[i] == 0xFFFF) missing += text[i];
    EXPECT_TRUE(missing.empty()) << face << " lacks \"" << quorvin::win32::toUtf8(missing)
                                 << "\" of \"" << quorvin::win32::toUtf8(text) << "\"";
    SelectObject(dc, old);
    DeleteObject(font);
  }
  ReleaseDC(nullptr, dc);
  exitThroughExitPage(p);
}

}  // namespace
}  // namespace quorvin::test::win32
