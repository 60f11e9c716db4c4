// The folder list and drive box, the header link, the About page, the log,
// the error box's wording and the real boxes' owners.

#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>

#include "engine/io_error.h"
#include "form/error_box.h"
#include "platform/paths.h"
#include "tests/support/io_error_check.h"
#include "tests/ui/window_fixture.h"
#include "ui/drive_combo_box.h"
#include "ui/window_seams.h"

namespace quorvin::test {
namespace {

std::vector<std::string> itemFolders(FolderListBox* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(FolderListBox::itemFolder(list->item(i)));
  return out;
}

// A press, a release, then the double click, as the window system sends them.
void doubleClickAt(QWidget* w, QPoint at) {
  const QPoint global = w->mapToGlobal(at);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                            QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    // Buttons held after the event: a release leaves none down.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
    // sendEvent delivers before it returns, so event can live on the stack and the caller can
    // check the result at once.
    QApplication::sendEvent(w, &event);
  }
}

// Asks the process for its folder, not the list, so tests can check that the two move together.
std::string current() {
  std::string folder;
  platform::fs().currentFolder(&folder);
  return folder;
}

TEST_F(WindowTest, FolderListShowsThePathDownAndEntersByDoubleClick) {
  open();
  const std::string web = home().mkdir("web");
  home().mkdir("web/b");
  home().mkdir("web/a");
  home().write("web/page.htm", "x");
  FolderListBox* list = folders();
  list->setCurrentFolder(web);
  std::vector<std::string> expected;
  // Walks up from web and inserts at the front, so /t/web would give /t, /t/web; the root is added
  // after the loop, which stops at it.
  for (std::string p = web; p != "/"; p = std::string(platform::parentFolder(p)))
    expected.insert(expected.begin(), p);
  expected.insert(expected.begin(), "/");
  // Subfolders come last and sorted, though b was made first; page.htm is a file and gets no row.
  expected.push_back(web + "/a");
  expected.push_back(web + "/b");
  EXPECT_EQ(itemFolders(list), expected);

  // Into a subfolder, then back up through an ancestor.
  auto doubleClick = [&](const std::string& folder) {
    // Each move changes the rows, so they are laid out again before their rectangles are read.
    list->doItemsLayout();
    for (int i = 0; i < list->count(); ++i) {
      if (FolderListBox::itemFolder(list->item(i)) != folder) continue;
      const QRect r = list->visualItemRect(list->item(i));
      doubleClickAt(list->viewport(), r.center());
      // The double click has changed the rows by now, so the loop must not go on.
      return;
    }
    ADD_FAILURE() << "no item for " << folder;
  };
  doubleClick(web + "/b");
  EXPECT_EQ(list->currentFolder(), web + "/b");
  EXPECT_EQ(current(), web + "/b");
  doubleClick(home().path());
  EXPECT_EQ(list->currentFolder(), home().path());
  EXPECT_EQ(current(), home().path());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowTest, FolderListRefusesAFolderItCannotEnter) {
  open();
  const std::string web = home().mkdir("web");
  FolderListBox* list = folders();
  list->setCurrentFolder(web);
  // Called from code, the refusal reaches the caller as an exception; the double click below ends
  // in the error box instead.
  EXPECT_TRUE(test::throwsIoError([&] { list->setCurrentFolder(home() / "missing/deeper"); },
                                  platform::err::kPathNotFound));
  EXPECT_EQ(list->currentFolder(), web);
  EXPECT_EQ(current(), web);
  // Empty, or the folder shown: nothing happens.
  list->setCurrentFolder("");
  list->setCurrentFolder(web);
  EXPECT_EQ(list->currentFolder(), web);

  // A subfolder that vanished after it was listed: the error box, list unmoved.
  home().mkdir("web/gone");
  // Setting the folder already shown does nothing, so the list goes to home and back to pick up
  // the new subfolder.
  list->setCurrentFolder(home().path());
  list->setCurrentFolder(web);
  std::filesystem::remove(home() / "web/gone");
  list->doItemsLayout();
  // The last row is web/gone, the only subfolder, since subfolders follow the path down.
  const QRect r = list->visualItemRect(list->item(list->count() - 1));
  doubleClickAt(list->viewport(), r.center());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, BoxIcon::kCritical);
  EXPECT_EQ(list->currentFolder(), web);
}

TEST_F(WindowTest, DriveBoxMovesTheListAndFollowsIt) {
  open();
  const std::string mounted = home().mkdir("media/stick");
  auto* drives = find<DriveComboBox>("DriveComboBox1");
  drives->setDrives({"/", mounted});
  FolderListBox* list = folders();
  list->setCurrentFolder(home().path());
  EXPECT_EQ(drives->currentIndex(), 0);
  emit drives->activated(1);
  EXPECT_EQ(list->currentFolder(), mounted);
  list->setCurrentFolder(home().mkdir("media/stick/inner"));
  // inner lies under both / and mounted, and the box shows the closer of the two.
  EXPECT_EQ(drives->currentIndex(), 1);
  list->setCurrentFolder(home().path());
  EXPECT_EQ(drives->currentIndex(), 0);
}

TEST_F(WindowTest, StartRunsInTheFolderShownWithoutOk) {
  open();
  const std::string site = home().mkdir("shown");
  home().write("shown/A.HTM", "x  \r\n");
  folders()->setCurrentFolder(site);
  showPage("TabSheet2");
  click("BitBtn2");
  EXPECT_EQ(state.RunFolder, site);
  // OK only switches to the processing page.
  showPage("TabSheet1");
  click("BitBtn1");
  EXPECT_EQ(find<QTabWidget>("PageControl1")->currentWidget(), find<QWidget>("TabSheet2"));
}

void moveOver(QWidget* w, QPoint at) {
  // With no button held, Qt passes a move to the widget's handler only when its mouse tracking is
  // on, so these tests depend on that too.
  QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

TEST_F(WindowTest, LinkTurnsNavyOverItselfAndBlueOverTheBackground) {
  Form1Window& f = open();
  QLabel* link = label("Label19");
  auto colour = [&] { return link->palette().color(QPalette::WindowText); };
  const QColor blue(0, 0, 255), navy(0, 0, 128);
  EXPECT_EQ(colour(), blue);
  moveOver(link, {2, 2});
  EXPECT_EQ(colour(), navy);
  moveOver(find<QWidget>("Panel1"), {2, 2});
  moveOver(find<QWidget>("PageControl1"), {100, 100});
  // Leaving the link is not enough: it stays navy until the form itself gets a move.
  EXPECT_EQ(colour(), navy);
  moveOver(&f, {4, 100});  // the gap left of the pages
  EXPECT_EQ(colour(), blue);

  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_EQ(openedAddresses, std::vector<std::string>{HomePageAddress});
}

TEST_F(WindowTest, AboutPageSetsTheCreditsEachTimeItShows) {
  open();
  showPage("TabSheet4");
  QLabel* credits = label("Label9");
  EXPECT_EQ(credits->text().split('\n').size(), 3);
  // kCredits separates its lines with carriage returns, which the label holds as line feeds.
  EXPECT_EQ(credits->text(), QString::fromUtf8(kCredits).replace('\r', '\n'));
  credits->setText("x");
  // The page must be left first, as choosing the current page again would not show it anew.
  showPage("TabSheet1");
  showPage("TabSheet4");
  EXPECT_EQ(credits->text(), QString::fromUtf8(kCredits).replace('\r', '\n'));
}

// The last byte decides: / is 0x2F and 2 is 0x32, above the dot's 0x2E, while - is 0x2D and a
// quote 0x27. An empty message has no last byte and stays empty.
TEST(ErrorBox, DotIsAddedOnlyAfterBytesThatSortAfterIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"File not found", "File not found."},
      {"Failed to get data for 'BAK'", "Failed to get data for 'BAK'"},
      {"ends in a dot.", "ends in a dot."},
      {"ends in a slash/", "ends in a slash/."},
      {"I/O error 32", "I/O error 32."},
      {"ends in a dash-", "ends in a dash-"},
      {"\xE9\x94\x99", "\xE9\x94\x99."},  // a high byte sorts after "." unsigned
      {"", ""},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(errorBoxText(message), shown) << message;
}

// The name starts after the last slash or backslash and ends before its first dot; its first
// letter keeps its case and the rest go to lower case, so MyTool.v2 gives Mytool.
TEST(ErrorBox, CaptionIsTheExecutableNameCutAtItsFirstDot) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/quorvin", "quorvin"}, {"C:\\TOOLS\\QUORVIN.EXE", "Quorvin"},
      {"/opt/Q.UORVIN.bin", "Q"},      {"/x/MyTool.v2", "Mytool"},
      {"quorvin", "quorvin"},
  };
  for (const auto& [path, caption] : cases) EXPECT_EQ(applicationTitle(path), caption) << path;
}

TEST(LogViewCapacity, LineBeyondTheCapacityIsRefused) {
  LogView view;
  for (size_t i = 0; i < LogView::kCapacity; ++i) view.insertLine("x");
  EXPECT_GE(LogView::kCapacity, 1000000u);
  try {
    // Throws without storing the line, so the count and the top line below are unchanged.
    view.insertLine("one too many");
    ADD_FAILURE() << "the full log took another line";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "RichEdit line insertion error");
  }
  EXPECT_EQ(view.lineCount(), LogView::kCapacity);
  EXPECT_EQ(view.line(0), "x");
}

TEST(LogViewBytes, LinesKeepTheirBytes) {
  LogView view;
  // Byte 0xFF never occurs in UTF-8, so a decode and encode on the way would change the line.
  const std::string odd = "/web/\xB0\xA1\xFF.HTM";  // not UTF-8
  view.insertLine("first");
  view.insertLine(odd);
  EXPECT_EQ(view.line(0), odd);
  EXPECT_EQ(view.line(1), "first");
  view.clear();
  EXPECT_EQ(view.lineCount(), 0u);
}

}  // namespace
}  // namespace quorvin::test

namespace quorvin::test {
namespace {

// The real boxes: an error or notice keeps the window from input until it
// is dismissed; the warned close's box leaves the window usable beside it.
TEST_F(WindowTest, BoxesBlockTheWindowUnlessTheyHaveNoOwner) {
  Form1Window& window = open();
  const WindowSeams seams = qtSeams();
  for (const BoxOwner owner : {BoxOwner::kWindow, BoxOwner::kNone}) {
    SCOPED_TRACE(owner == BoxOwner::kWindow ? "owned" : "nobody's");
    bool seen = false;
    QTimer::singleShot(0, [&] {
      QMessageBox* box = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
      ASSERT_NE(box, nullptr);
      seen = true;
      EXPECT_EQ(box->text(), "I/O error 32.");
      if (owner == BoxOwner::kWindow) {
        EXPECT_EQ(box->parentWidget(), &window);
        EXPECT_TRUE(QApplication::activeModalWidget() == box);
      } else {
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
      }
      box->button(QMessageBox::Ok)->click();
    });
    seams.messageBox("I/O error 32.", "quorvin", BoxIcon::kCritical, owner);
    EXPECT_TRUE(seen);
  }
}

}  // namespace
}  // namespace quorvin::test
