// The real quorvin.exe, started in this Wine prefix (or on Windows) and
// driven by control: the first start's registry values, a run that cleans
// as quorvin-clean does, Remove .BAK, the settings boxes at the next save,
// the warned close with its restart, Exit, Enter and the fonts.

#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <commctrl.h>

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
  RegSetValueExA(key, "dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(lastFolder.c_str()),
                 static_cast<DWORD>(lastFolder.size() + 1));
  RegCloseKey(key);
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
  // Start pressed on the processing page; waits for the run to end.
  void runStart(Program& p) {
    choosePage(p.window(), 1);
    click(at(p, Ctl::BitBtn2));
    ASSERT_TRUE(waitUntil([&] { return isVisible(at(p, Ctl::BitBtn3)); })) << "the run never ended";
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

TEST_F(WindowExe, FirstStartWritesTheEightValuesInOrderThenShowsItsError) {
  Program p(exe());
  ASSERT_TRUE(p.started());
  // "C:\MY DOCUMENTS" is missing in a fresh prefix: the error box comes
  // before the window, which opens all the same.
  Box box = waitForBox(p.id());
  ASSERT_NE(box.hwnd, nullptr);
  EXPECT_EQ(box.caption, "quorvin");
  EXPECT_EQ(box.text, "Invalid filename.");
  EXPECT_TRUE(box.hasIcon);
  dismiss(box);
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
  exitThroughExitPage(p);
  EXPECT_EQ(storedNumber(L"sycs"), 2u);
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

// Every control at its designed place and size relative to its parent, and
// every page large enough for its controls as they are drawn.
TEST_F(WindowExe, ControlsStandWhereDesignedAndPagesHoldThemWhole) {
  storeSettings(dir.mkdir("site"));
  Program p(exe());
  ASSERT_NE(p.window(), nullptr);
  auto within = [](HWND h, HWND parent) {
    RECT r;
    GetWindowRect(h, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  for (const form::Control& c : form::controls()) {
    if (c.kind == form::Kind::Window || c.kind == form::Kind::Page) continue;
    SCOPED_TRACE(c.name);
    HWND h = at(p, c.id);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetDlgCtrlID(h), form::nativeId(c.id));
    const RECT r = within(h, GetParent(h));
    EXPECT_EQ(r.left, c.rect.left);
    EXPECT_EQ(r.top, c.rect.top);
    const bool sizedByText = c.kind == form::Kind::Label;
    // A combo box's height is its edit field's, which its font decides.
    const bool sizedByFont = c.kind == form::Kind::ComboBox || c.kind == form::Kind::DriveBox;
    if (!sizedByText) {
      EXPECT_EQ(r.right - r.left, c.rect.width);
    }
    if (!sizedByText && !sizedByFont) {
      EXPECT_EQ(r.bottom - r.top, c.rect.height);
    }
    if (c.parent != Ctl::TForm1 && form::control(c.parent).kind == form::Kind::Page) {
      RECT page;
      GetClientRect(GetParent(h), &page);
      EXPECT_LE(r.right, page.right);
      EXPECT_LE(r.bottom, page.bottom) << "page height " << page.bottom;
    }
  }
  exitThroughExitPage(p);
}

// The fonts the window really got can show its Chinese texts: each face,
// made here the same way, has the glyphs of the control's caption.
TEST_F(WindowExe, FontsShowTheChineseTexts) {
  storeSettings(dir.mkdir("site"));
  Program p(exe());
  ASSERT_NE(p.window(), nullptr);
  HDC dc = GetDC(nullptr);
  for (Ctl id : {Ctl::Label1, Ctl::Label2, Ctl::Label4, Ctl::Label19, Ctl::Label14, Ctl::BitBtn1,
                 Ctl::CheckBox3, Ctl::Label9, Ctl::PageControl1}) {
    SCOPED_TRACE(form::control(id).name);
    std::string face;
    ASSERT_TRUE(waitUntil([&] { return !(face = fontFaceOf(at(p, id))).empty(); }, 5000));
    const form::Font design = form::fontOf(id);
    const std::wstring wide = quorvin::win32::fromUtf8(face);
    HFONT font =
        CreateFontW(-design.pixels, 0, 0, 0, FW_NORMAL, 0, 0, 0,
                    design.gb2312 ? GB2312_CHARSET : DEFAULT_CHARSET, 0, 0, 0, 0, wide.c_str());
    HGDIOBJ old = SelectObject(dc, font);
    const wchar_t* sample = L"\u7248\u5904\u7406";  // 版处理
    WORD glyphs[3];
    EXPECT_EQ(GetGlyphIndicesW(dc, sample, 3, glyphs, GGI_MARK_NONEXISTING_GLYPHS), 3u) << face;
    for (WORD g : glyphs) EXPECT_NE(g, 0xFFFF) << face;
    SelectObject(dc, old);
    DeleteObject(font);
  }
  ReleaseDC(nullptr, dc);
  exitThroughExitPage(p);
}

}  // namespace
}  // namespace quorvin::test::win32
