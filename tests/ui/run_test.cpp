// Start, Check, Remove .BAK, restore defaults, Clear, and a run that fails.

#include "tests/support/faulty_fs.h"
#include "tests/ui/window_fixture.h"

namespace quorvin::test {
namespace {

const std::string kPage = "<P>a   b  </P>   \r\n";
const std::string kCleaned = "<P>a b </P>\r\n";

TEST_F(WindowTest, RunRevealsCheckAndRemoveBakAsBackupsSay) {
  for (const bool keepBackups : {true, false}) {
    SCOPED_TRACE(keepBackups);
    settings = {};
    state = {};
    open();
    const std::string site = home().mkdir(keepBackups ? "with" : "without");
    const std::string page =
        home().write((keepBackups ? "with" : "without") + std::string("/A.HTM"), kPage);
    showPage("TabSheet3");
    box(5)->setChecked(keepBackups);
    runIn(site);
    EXPECT_EQ(readFile(page), kCleaned);
    EXPECT_EQ(exists(page + ".bak"), keepBackups);
    EXPECT_TRUE(button("BitBtn3")->isVisible());
    EXPECT_EQ(button("BitBtn4")->isVisible(), keepBackups);
    EXPECT_FALSE(state.Busy);
    EXPECT_EQ(state.RunFolder, site);
    EXPECT_EQ(settings.LastFolder, site);
    click("BitBtn3");
    EXPECT_EQ(openedFolders, std::vector<std::string>{site});
    openedFolders.clear();
    form().close();
  }
}

TEST_F(WindowTest, LogShowsTheLatestFileFirstAndTotalsFollow) {
  open();
  const std::string site = home().mkdir("web");
  home().write("web/INDEX.HTM", kPage);
  home().write("web/SUB/A.HTM", kPage);
  home().write("web/NOTES.TXT", kPage);
  runIn(site);
  ASSERT_EQ(log()->lineCount(), 2u);
  EXPECT_EQ(log()->line(0), site + "/SUB/A.HTM");
  EXPECT_EQ(log()->line(1), site + "/INDEX.HTM");
  EXPECT_FALSE(label("Label23")->text().isEmpty());
  EXPECT_EQ(find<QProgressBar>("ProgressBar1")->value(), 100);
  EXPECT_EQ(state.BytesBefore, 2 * static_cast<int64_t>(kPage.size()));
  EXPECT_EQ(state.BytesAfter, 2 * static_cast<int64_t>(kCleaned.size()));

  // A second run adds to the log; the mask is used as typed.
  find<QComboBox>("ComboBox1")->setEditText("*.txt");
  click("BitBtn2");
  ASSERT_EQ(log()->lineCount(), 3u);
  EXPECT_EQ(log()->line(0), site + "/NOTES.TXT");

  // Clear empties the log and the totals, not the progress bar.
  click("Button2");
  EXPECT_EQ(log()->lineCount(), 0u);
  EXPECT_TRUE(label("Label23")->text().isEmpty());
  EXPECT_EQ(find<QProgressBar>("ProgressBar1")->value(), 100);
}

TEST_F(WindowTest, CheckBoxesReachTheSettingsOnlyAtASave) {
  open();
  const std::string site = home().mkdir("web");
  home().write("web/SUB/A.HTM", kPage);
  showPage("TabSheet3");
  box(1)->setChecked(false);
  EXPECT_TRUE(settings.ProcessSubfolders);
  runIn(site);
  EXPECT_FALSE(settings.ProcessSubfolders);
  EXPECT_EQ(log()->lineCount(), 0u);  // the subfolder was not walked
  EXPECT_EQ(readFile(site + "/SUB/A.HTM"), kPage);
}

TEST_F(WindowTest, RestoreDefaultsTicksTheBoxesAndSaves) {
  Settings s = firstRunSettings();
  s.UsageCount = 41;
  s.LastFolder = home().mkdir("last");
  s.ProcessSubfolders = false;
  s.SafeExit = true;
  s.MarkupMode = false;
  store(s);
  open();
  ASSERT_TRUE(state.BackupListOpen);
  showPage("TabSheet3");
  click("Button1");
  for (int n : {1, 3, 4, 5, 6}) EXPECT_TRUE(box(n)->isChecked()) << "CheckBox" << n;
  EXPECT_FALSE(box(2)->isChecked());
  EXPECT_FALSE(state.BackupListOpen);
  const Settings after = stored();
  EXPECT_TRUE(after.ProcessSubfolders);
  EXPECT_FALSE(after.SafeExit);
  EXPECT_TRUE(after.MarkupMode);
  EXPECT_EQ(after.UsageCount, 42);
  EXPECT_EQ(after.LastFolder, s.LastFolder);
}

TEST_F(WindowTest, RemoveBakDeletesTheBackupsOfTheRun) {
  open();
  const std::string site = home().mkdir("web");
  home().write("web/A.HTM", kPage);
  home().write("web/B.HTM", kPage);
  runIn(site);
  ASSERT_TRUE(exists(site + "/A.HTM.bak"));
  click("BitBtn4");
  EXPECT_FALSE(exists(site + "/A.HTM.bak"));
  EXPECT_FALSE(exists(site + "/B.HTM.bak"));
  EXPECT_EQ(readFile(site + "/A.HTM"), kCleaned);
  EXPECT_TRUE(boxes.empty());
}

// A run that fails ends where it is: the error box, no buttons revealed,
// and the window stays busy, so the close box warns and starts a copy.
TEST_F(WindowTest, FailedRunLeavesTheWindowBusyAndTheCloseWarned) {
  open();
  const std::string site = home().mkdir("web");
  home().write("web/A.HTM", kPage);
  home().write("web/B.HTM", kPage);
  {
    FaultyFileSystem faulty;
    faulty.failAt(FsOp::kOpen, 1, platform::err::kAccessDenied, "B.HTM");
    runIn(site);
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "File access denied.");
  EXPECT_EQ(boxes[0].caption, "quorvin");
  EXPECT_EQ(boxes[0].icon, BoxIcon::kCritical);
  EXPECT_EQ(log()->line(0), site + "/B.HTM");  // the top line names the file that failed
  EXPECT_EQ(readFile(site + "/A.HTM"), kCleaned);
  EXPECT_EQ(readFile(site + "/B.HTM"), kPage);
  EXPECT_TRUE(state.Busy);
  EXPECT_FALSE(button("BitBtn3")->isVisible());
  EXPECT_FALSE(button("BitBtn4")->isVisible());

  boxes.clear();
  form().close();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "请使用退出按钮，OK ?");
  EXPECT_EQ(started, std::vector<std::string>{executable});
  const std::string list = readFile(backupListPath());
  EXPECT_NE(list.find(site + "/A.HTM.bak"), std::string::npos) << list;
  EXPECT_EQ(list.find("B.HTM"), std::string::npos) << list;
}

TEST_F(WindowTest, ErrorBoxCaptionComesFromTheExecutableName) {
  executable = "C:\\TOOLS\\QUORVIN.EXE";
  open();
  // Remove .BAK with no list on disk fails with "File not found".
  runIn(home().mkdir("web"));
  std::filesystem::remove(backupListPath());
  click("BitBtn4");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "File not found.");
  EXPECT_EQ(boxes[0].caption, "Quorvin");
}

// Enter presses the button that has the focus; only from a control that is
// not a button does it press the default button of the page.
TEST_F(WindowTest, EnterPressesTheFocusedButtonElseThePagesDefault) {
  open();
  const std::string site = home().mkdir("web");
  home().write("web/A.HTM", kPage);
  folders()->setCurrentFolder(site);
  showPage("TabSheet2");
  QTest::keyClick(log(), Qt::Key_Return);
  EXPECT_EQ(log()->lineCount(), 1u);  // Start
  QTest::keyClick(button("Button2"), Qt::Key_Return);
  EXPECT_EQ(log()->lineCount(), 0u);  // Clear, and no run after it
  EXPECT_TRUE(label("Label23")->text().isEmpty());

  showPage("TabSheet1");
  QTest::keyClick(find<QComboBox>("ComboBox1"), Qt::Key_Return);
  EXPECT_EQ(find<QTabWidget>("PageControl1")->currentWidget(), find<QWidget>("TabSheet2"));
  QTest::keyClick(button("BitBtn3"), Qt::Key_Enter);
  EXPECT_EQ(openedFolders, std::vector<std::string>{site});
  EXPECT_EQ(log()->lineCount(), 0u);
}

}  // namespace
}  // namespace quorvin::test
