// TForm1's handlers through a recording view: start-up, the page rules,
// Enter, the buttons, the link, cl_ and both ways of closing.

#include <filesystem>

#include "engine/backup_list.h"
#include "form/error_box.h"
#include "platform/places.h"
#include "settings/settings_store.h"
#include "tests/form/recording_form_view.h"

namespace quorvin::test {
namespace {

class NoBoxes : public SettingsView {
 public:
  void cl_(bool) override {}
};

void store(Settings s) {
  NoBoxes view;
  regcl(true, s, view);
}

Settings stored() {
  Settings s;
  NoBoxes view;
  regcl(false, s, view);
  return s;
}

std::string listPath() {
  return platform::windowsFolder() + platform::kSeparator + BackupList::kFileName;
}

TEST_F(FormTest, FirstStartFillsTheBoxesAndLabelsFromTheDefaults) {
  open();
  for (Ctl box : {Ctl::CheckBox1, Ctl::CheckBox3, Ctl::CheckBox4, Ctl::CheckBox5, Ctl::CheckBox6})
    EXPECT_TRUE(view().checked[box]) << form::control(box).name;
  EXPECT_FALSE(view().checked[Ctl::CheckBox2]);
  EXPECT_TRUE(view().visible[Ctl::Label17]);
  EXPECT_EQ(view().text[Ctl::Label18], "1");
  EXPECT_EQ(settings.UsageCount, 2);  // shown as loaded, advanced in memory
  EXPECT_TRUE(state.BackupListOpen);
  // The first-run folder is there on POSIX (the home folder at least); a
  // Windows without "C:\MY DOCUMENTS" shows the error of entering it.
  if (platform::fs().folderExists(platform::defaultLastFolder())) {
    EXPECT_EQ(form().folderList().currentFolder(), platform::defaultLastFolder());
    EXPECT_EQ(view().folderItems.at(form().folderList().currentItem()),
              platform::defaultLastFolder());
    EXPECT_TRUE(boxes.empty());
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, BoxIcon::kCritical);
  }
}

TEST_F(FormTest, UsageLabelsFollowShowUsageCountInBothDirections) {
  open();
  view().checked[Ctl::CheckBox4] = false;
  form().cl_(true);
  EXPECT_FALSE(settings.ShowUsageCount);
  EXPECT_FALSE(view().visible[Ctl::Label17]);
  EXPECT_FALSE(view().visible[Ctl::Label18]);
  settings.UsageCount = 7;
  form().cl_(false);  // the boxes follow Settings, which still says off
  EXPECT_FALSE(view().checked[Ctl::CheckBox4]);
  EXPECT_EQ(view().text[Ctl::Label18], "1");  // left as it was
  settings.ShowUsageCount = true;
  form().cl_(false);
  EXPECT_TRUE(view().checked[Ctl::CheckBox4]);
  EXPECT_TRUE(view().visible[Ctl::Label18]);
  EXPECT_EQ(view().text[Ctl::Label18], "7");
}

// What each click does, from a fresh start on the processing page.
TEST_F(FormTest, ClicksRunTheirHandlers) {
  struct Case {
    Ctl button;
    Ctl pageAfter;
    size_t addressesOpened;
    bool listOpenAfter;
  };
  const Case cases[] = {
      {Ctl::BitBtn1, Ctl::TabSheet2, 0, true},
      {Ctl::Label19, Ctl::TabSheet1, 1, true},
      {Ctl::Button1, Ctl::TabSheet1, 0, false},  // restore defaults closes the list
      {Ctl::Button2, Ctl::TabSheet1, 0, true},
      {Ctl::CheckBox1, Ctl::TabSheet1, 0, true},  // no handler of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(form::control(c.button).name);
    settings = {};
    state = {};
    openedAddresses.clear();
    open();
    view().text[Ctl::Label23] = "totals";
    view().log.push_front("line");
    form().clicked(c.button);
    EXPECT_EQ(view().activePage, c.pageAfter);
    EXPECT_EQ(form().activePage(), c.pageAfter);
    EXPECT_EQ(openedAddresses.size(), c.addressesOpened);
    EXPECT_EQ(state.BackupListOpen, c.listOpenAfter);
    const bool cleared = c.button == Ctl::Button2;
    EXPECT_EQ(view().log.empty(), cleared);
    EXPECT_EQ(view().text[Ctl::Label23].empty(), cleared);
    EXPECT_TRUE(boxes.empty());
  }
  EXPECT_EQ(openedAddresses.size(), 0u);
}

// Enter: the focused button, else the active page's default button.
TEST_F(FormTest, EnterPressesTheFocusedButtonElseThePagesDefault) {
  struct Case {
    Ctl page;
    Ctl focused;
    const char* expected;  // what happened: "run", "ok", "clear", "folder", "nothing"
  };
  const Case cases[] = {
      {Ctl::TabSheet2, Ctl::RichEdit1, "run"},     {Ctl::TabSheet2, Ctl::Button2, "clear"},
      {Ctl::TabSheet2, Ctl::BitBtn3, "folder"},    {Ctl::TabSheet2, Ctl::BitBtn2, "run"},
      {Ctl::TabSheet2, Ctl::PageControl1, "run"},  {Ctl::TabSheet1, Ctl::ComboBox1, "ok"},
      {Ctl::TabSheet1, Ctl::DriveComboBox1, "ok"}, {Ctl::TabSheet1, Ctl::TForm1, "ok"},
      {Ctl::TabSheet3, Ctl::CheckBox1, "nothing"}, {Ctl::TabSheet4, Ctl::TForm1, "nothing"},
  };
  const std::string site = home().mkdir("site");
  home().write("site/A.HTM", "a  \r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(form::control(c.page).name) + " " + form::control(c.focused).name);
    settings = {};
    state = {};
    openedFolders.clear();
    open();
    form().setFolder(site);
    view().choosePage(c.page);
    view().log.push_front("earlier");
    const size_t logBefore = view().log.size();
    form().enterPressed(c.focused);
    const std::string what = view().log.size() > logBefore ? "run"
                             : view().log.empty()          ? "clear"
                             : !openedFolders.empty()      ? "folder"
                             : view().activePage != c.page ? "ok"
                                                           : "nothing";
    EXPECT_EQ(what, c.expected);
    view().choosePage(Ctl::TabSheet1);
  }
}

// The new page's show handler runs before the old page's hide handler.
TEST_F(FormTest, PagesRaiseAndLowerTheBusyMarkInOrder) {
  open();
  view().choosePage(Ctl::TabSheet3);
  EXPECT_TRUE(state.Busy);
  view().choosePage(Ctl::TabSheet4);
  EXPECT_FALSE(state.Busy);
  EXPECT_EQ(view().text[Ctl::Label9], kCredits);
  view().text[Ctl::Label9] = "x";
  view().choosePage(Ctl::TabSheet1);
  view().choosePage(Ctl::TabSheet4);
  EXPECT_EQ(view().text[Ctl::Label9], kCredits);  // set again each time

  // Straight from the settings page to Exit: busy when Exit's handler closes,
  // yet a normal close, since Exit set SafeExit first.
  view().choosePage(Ctl::TabSheet3);
  bool busyAtClose = false;
  onBox = [&] { busyAtClose = true; };
  view().choosePage(Ctl::TabSheet6);
  EXPECT_EQ(view().closeRequests, 1);
  EXPECT_TRUE(view().closed);
  EXPECT_FALSE(busyAtClose);
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(state.Busy);  // the settings page's hide ran after the close
  EXPECT_FALSE(stored().SafeExit);
}

TEST_F(FormTest, LinkColourFollowsThePointer) {
  open();
  form().mouseMoved(Ctl::Label19);
  EXPECT_EQ(view().colour[Ctl::Label19], form::kNavy);
  form().mouseMoved(Ctl::Panel1);
  form().mouseMoved(Ctl::PageControl1);
  EXPECT_EQ(view().colour[Ctl::Label19], form::kNavy);
  form().mouseMoved(Ctl::TForm1);
  EXPECT_EQ(view().colour[Ctl::Label19], form::kBlue);
}

// What closing does, by SafeExit and Busy.
TEST_F(FormTest, CloseIsNormalOrWarnedBySafeExitAndBusy) {
  struct Case {
    bool safeExitTicked;  // stored, so loaded at start
    bool onSettingsPage;  // busy
    bool warned;
  };
  const Case cases[] = {
      {false, false, false}, {true, true, false}, {false, true, true}, {true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.safeExitTicked << c.onSettingsPage);
    Settings s = firstRunSettings();
    s.SafeExit = c.safeExitTicked;
    s.LastFolder = home().path();
    store(s);
    settings = {};
    state = {};
    boxes.clear();
    started.clear();
    open();
    if (c.onSettingsPage) view().choosePage(Ctl::TabSheet3);
    bool listOnDiskAtBox = false;
    onBox = [&] { listOnDiskAtBox = exists(listPath()); };
    EXPECT_TRUE(form().closeRequested());
    if (c.warned) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, kUnsafeCloseText);
      EXPECT_EQ(boxes[0].caption, kUnsafeCloseCaption);
      EXPECT_EQ(boxes[0].icon, BoxIcon::kInformation);
      EXPECT_EQ(boxes[0].owner, BoxOwner::kNone);  // the window stays usable beside it
      EXPECT_TRUE(listOnDiskAtBox);                // closed, kept for the copy
      EXPECT_EQ(started, std::vector<std::string>{executable});
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_TRUE(started.empty());
    }
    EXPECT_EQ(exists(listPath()), c.warned);
    EXPECT_FALSE(state.BackupListOpen);
    EXPECT_EQ(stored().SafeExit, c.safeExitTicked);
    onBox = nullptr;
    if (c.warned) std::remove(listPath().c_str());
  }
}

TEST_F(FormTest, HandlerErrorsShowTheBoxAndEndOnlyThatHandler) {
  executable = "C:\\TOOLS\\QUORVIN.EXE";
  open();
  // Remove .BAK with no list on disk fails with "File not found".
  form().closeRequested();  // discards the list
  boxes.clear();
  form().clicked(Ctl::BitBtn4);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "File not found.");
  EXPECT_EQ(boxes[0].caption, "Quorvin");
  EXPECT_EQ(boxes[0].icon, BoxIcon::kCritical);
  EXPECT_EQ(boxes[0].owner, BoxOwner::kWindow);
  // The form goes on: the next click works.
  form().clicked(Ctl::BitBtn1);
  EXPECT_EQ(view().activePage, Ctl::TabSheet2);
}

#ifndef _WIN32
// The POSIX store is a file; one that cannot be parsed is kept aside by the
// first save, which the window tells in an information box.
TEST_F(FormTest, SaveOverAnUnreadableStoreTellsWhereItsTextIsKept) {
  executable = "/usr/bin/quorvin";
  std::filesystem::create_directories(
      std::filesystem::path(platform::settingsStorePath()).parent_path());
  writeFile(platform::settingsStorePath(), "not a settings file\n");
  open();
  ASSERT_EQ(boxes.size(), 1u);  // the load's error
  EXPECT_EQ(boxes[0].icon, BoxIcon::kCritical);
  boxes.clear();
  form().clicked(Ctl::Button1);  // restore defaults saves
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, BoxIcon::kInformation);
  EXPECT_EQ(boxes[0].owner, BoxOwner::kWindow);
  EXPECT_EQ(boxes[0].caption, "quorvin");
  EXPECT_NE(boxes[0].text.find(platform::settingsStorePath() + ".bad"), std::string::npos)
      << boxes[0].text;
  EXPECT_EQ(readFile(platform::settingsStorePath() + ".bad"), "not a settings file\n");
}
#endif

TEST_F(FormTest, FolderThatCannotBeEnteredAtStartIsShownAndTheRestSkipped) {
  Settings s = firstRunSettings();
  s.LastFolder = home() / "gone";
  store(s);
  // The fallback does not exist either in this home.
  const std::string fallback = platform::defaultLastFolder();
  const bool fallbackExists = platform::fs().folderExists(fallback);
  open();
  if (fallbackExists) {
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form().folderList().currentFolder(), fallback);
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, BoxIcon::kCritical);
  }
  EXPECT_EQ(settings.LastFolder, fallback);
}

}  // namespace
}  // namespace quorvin::test
