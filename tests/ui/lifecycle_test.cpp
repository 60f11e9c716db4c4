// Start-up, the usage count, the busy mark, the Exit page and both ways of
// closing the window.

#include "tests/ui/window_fixture.h"

namespace quorvin::test {
namespace {

TEST_F(WindowTest, FirstStartTicksFiveBoxesAndCountsFromOne) {
  open();
  for (int n : {1, 3, 4, 5, 6}) EXPECT_TRUE(box(n)->isChecked()) << "CheckBox" << n;
  EXPECT_FALSE(box(2)->isChecked());
  showPage("TabSheet4");
  EXPECT_TRUE(label("Label17")->isVisible());
  EXPECT_EQ(label("Label18")->text(), "1");
  EXPECT_TRUE(boxes.empty());

  runIn(home().mkdir("site"));
  showPage("TabSheet4");
  EXPECT_EQ(label("Label18")->text(), "2");
  form().close();
  EXPECT_FALSE(form().isVisible());
  EXPECT_EQ(stored().UsageCount, 2);
}

TEST_F(WindowTest, StoredCountIsAdvancedUnlessZero) {
  struct Case {
    int32_t stored;
    const char* shownAtStart;
    int32_t storedAfterClose;
  };
  const Case cases[] = {{0, "0", 0}, {7, "7", 8}, {2147483647, "2147483647", -2147483647 - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Settings s = firstRunSettings();
    s.UsageCount = c.stored;
    s.LastFolder = home().path();
    store(s);
    settings = {};
    state = {};
    open();
    EXPECT_EQ(label("Label18")->text(), c.shownAtStart);
    EXPECT_EQ(settings.UsageCount, c.storedAfterClose);
    form().close();
    EXPECT_EQ(stored().UsageCount, c.storedAfterClose);
  }
}

TEST_F(WindowTest, HiddenUsageCountShowsNeitherLabel) {
  Settings s = firstRunSettings();
  s.ShowUsageCount = false;
  store(s);
  open();
  showPage("TabSheet4");
  EXPECT_FALSE(label("Label17")->isVisible());
  EXPECT_FALSE(label("Label18")->isVisible());
  // Ticking the box counts only from the next save.
  box(4)->setChecked(true);
  showPage("TabSheet4");
  EXPECT_FALSE(label("Label18")->isVisible());
  runIn(home().mkdir("site"));
  showPage("TabSheet4");
  EXPECT_TRUE(label("Label18")->isVisible());
}

TEST_F(WindowTest, MissingLastFolderFallsBackAndIsStored) {
  for (const std::string& last : {home() / "gone", std::string()}) {
    SCOPED_TRACE(last);
    Settings s = firstRunSettings();
    s.LastFolder = last;
    store(s);
    settings = {};
    state = {};
    open();
    const std::string fallback = platform::defaultLastFolder();
    EXPECT_EQ(settings.LastFolder, fallback);
    EXPECT_EQ(folders()->currentFolder(), fallback);
    std::string current;
    platform::fs().currentFolder(&current);
    EXPECT_EQ(current, fallback);
    form().close();
    EXPECT_EQ(stored().LastFolder, fallback);
  }
}

TEST_F(WindowTest, StartUpPointsTheFolderListAtTheLastFolder) {
  Settings s = firstRunSettings();
  s.LastFolder = home().mkdir("web/sub");
  store(s);
  open();
  EXPECT_EQ(folders()->currentFolder(), s.LastFolder);
  EXPECT_EQ(state.WindowsFolder, platform::windowsFolder() + "/");
  EXPECT_TRUE(state.BackupListOpen);  // KeepBackups is on
  EXPECT_TRUE(exists(backupListPath()));
}

TEST_F(WindowTest, SettingsPageIsBusyUntilLeft) {
  open();
  showPage("TabSheet3");
  EXPECT_TRUE(state.Busy);
  showPage("TabSheet2");
  EXPECT_FALSE(state.Busy);
}

// The Exit page closes at once, without a warning, and what is stored for
// "close" is the check box, not the true that the page set.
TEST_F(WindowTest, ExitPageFromTheSettingsPageClosesNormally) {
  open();
  runIn(home().mkdir("site"));
  ASSERT_TRUE(exists(backupListPath()));
  showPage("TabSheet3");
  showPage("TabSheet6");
  EXPECT_FALSE(form().isVisible());
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(exists(backupListPath()));  // discarded
  EXPECT_FALSE(state.Busy);                // the settings page's hide ran after the close
  EXPECT_FALSE(stored().SafeExit);
}

TEST_F(WindowTest, ClosingFromTheSettingsPageWarnsAndStartsACopy) {
  for (const bool safeExitTicked : {false, true}) {
    SCOPED_TRACE(safeExitTicked);
    settings = {};
    state = {};
    boxes.clear();
    started.clear();
    open();
    showPage("TabSheet3");
    // Ticking safe exit counts only from the next save: this close still warns.
    box(2)->setChecked(safeExitTicked);
    form().close();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "请使用退出按钮，OK ?");
    EXPECT_EQ(boxes[0].caption, "这样做不安全");
    EXPECT_EQ(boxes[0].icon, BoxIcon::kInformation);
    EXPECT_EQ(started, std::vector<std::string>{executable});
    EXPECT_TRUE(exists(backupListPath()));  // kept for the copy
    EXPECT_EQ(stored().SafeExit, safeExitTicked);
  }
  // The stored tick makes the next start close without a warning.
  settings = {};
  state = {};
  boxes.clear();
  open();
  showPage("TabSheet3");
  form().close();
  EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowTest, FailedSaveAtCloseKeepsTheWindowOpen) {
  open();
  // The store's folder becomes a file, so the save cannot write.
  std::filesystem::remove_all(home() / "config");
  writeFile(home() / "config", "");
  form().close();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, BoxIcon::kCritical);
  EXPECT_TRUE(form().isVisible());
}

TEST_F(WindowTest, FailedLoadIsShownAndTheWindowOpensAnyway) {
  // A store that names the key but holds no values.
  home().write("config/Ostrevel/Quorvin.reg",
               "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\r\n");
  open();
  ASSERT_EQ(boxes.size(), 1u);
  // The message ends in a quote, which sorts before ".": no dot is added.
  EXPECT_EQ(boxes[0].text, "Failed to get data for 'BAK'");
  EXPECT_EQ(boxes[0].caption, "quorvin");
  EXPECT_EQ(boxes[0].icon, BoxIcon::kCritical);
  EXPECT_TRUE(form().isVisible());
  for (int n = 1; n <= 6; ++n) EXPECT_FALSE(box(n)->isChecked()) << "CheckBox" << n;
}

}  // namespace
}  // namespace quorvin::test
