// A run through the form: the walk's log, progress and totals reach the
// view through the throttle, and the end of the run reveals the buttons.

#include <algorithm>

#include "tests/form/recording_form_view.h"

namespace quorvin::test {
namespace {

const std::string kPage = "<P>a   b  </P>   \r\n";
const std::string kCleaned = "<P>a b </P>\r\n";

size_t count(const std::vector<std::string>& events, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
    return e.compare(0, prefix.size(), prefix) == 0;
  }));
}

class FormRunTest : public FormTest {
 protected:
  // A folder of n matching pages, the folder list pointed at it.
  std::string site(int n) {
    const std::string folder = home().mkdir("site");
    for (int i = 0; i < n; ++i) home().write("site/P" + std::to_string(i) + ".HTM", kPage);
    form().setFolder(folder);
    return folder;
  }
};

TEST_F(FormRunTest, RunCleansLogsAndRevealsTheButtons) {
  open();
  const std::string folder = site(2);
  home().write("site/NOTES.TXT", kPage);
  view().visible[Ctl::Label16] = true;
  form().clicked(Ctl::BitBtn2);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(readFile(folder + platform::kSeparator + "P0.HTM"), kCleaned);
  ASSERT_EQ(view().log.size(), 2u);
  EXPECT_EQ(view().log[0], folder + platform::kSeparator + "P1.HTM");
  EXPECT_EQ(view().progress.back(), 100);
  EXPECT_FALSE(view().text[Ctl::Label23].empty());
  EXPECT_FALSE(view().visible[Ctl::Label16]);  // hidden when the run starts
  EXPECT_TRUE(view().visible[Ctl::BitBtn3]);
  EXPECT_TRUE(view().visible[Ctl::BitBtn4]);
  EXPECT_FALSE(state.Busy);
  EXPECT_EQ(state.RunFolder, folder);
  EXPECT_EQ(settings.LastFolder, folder);
  form().clicked(Ctl::BitBtn3);
  EXPECT_EQ(openedFolders, std::vector<std::string>{folder});
}

// However many files, a stopped clock lets the run's view changes through
// once at its start and once at its end; a clock that moves on by the
// interval lets each file's through.
TEST_F(FormRunTest, ThrottleHoldsViewChangesToTheInterval) {
  struct Case {
    int64_t stepPerFile;
    size_t minFlushes, maxFlushes;
  };
  const Case cases[] = {{0, 2, 2}, {10, 5, 9}, {30, 20, 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stepPerFile);
    settings = {};
    state = {};
    open();
    site(20);
    view().onLogLine = [&] { clock.now += c.stepPerFile; };
    form().clicked(Ctl::BitBtn2);
    ASSERT_EQ(view().log.size(), 20u);
    EXPECT_GE(static_cast<size_t>(view().paints), c.minFlushes);
    EXPECT_LE(static_cast<size_t>(view().paints), c.maxFlushes);
    EXPECT_LE(count(view().events, "text Label23="), static_cast<size_t>(view().paints));
    EXPECT_EQ(view().progress.back(), 100);
    // The last totals are those of the whole run.
    EXPECT_EQ(state.BytesAfter, 20 * static_cast<int64_t>(kCleaned.size()));
    EXPECT_NE(view().text[Ctl::Label23].find(std::to_string(state.BytesAfter)), std::string::npos)
        << view().text[Ctl::Label23];
  }
}

// The interval counts from when the last update was drawn: however long
// drawing takes, the run keeps the time between updates for itself.
TEST_F(FormRunTest, TimeSpentDrawingIsNotTakenFromTheInterval) {
  open();
  site(20);
  view().onLogLine = [&] { clock.now += 10; };
  view().onPaint = [&] { clock.now += 25; };
  form().clicked(Ctl::BitBtn2);
  ASSERT_EQ(view().log.size(), 20u);
  // One update every third file, and the last at the end; counted from the
  // start of the drawing it would be one for every file.
  EXPECT_LE(view().paints, 9);
  EXPECT_GE(view().paints, 7);
  EXPECT_EQ(view().progress.back(), 100);
}

// A log that refuses a line ends the run there: what was done stays done
// and shown, the buttons stay hidden, the window stays busy.
TEST_F(FormRunTest, FullLogEndsTheRunAndLeavesTheWindowBusy) {
  open();
  const std::string folder = site(3);
  view().logCapacity = 1;
  form().clicked(Ctl::BitBtn2);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "RichEdit line insertion error.");
  EXPECT_EQ(boxes[0].icon, BoxIcon::kCritical);
  EXPECT_EQ(readFile(folder + platform::kSeparator + "P0.HTM"), kCleaned);
  EXPECT_EQ(readFile(folder + platform::kSeparator + "P1.HTM"), kPage);
  EXPECT_FALSE(view().text[Ctl::Label23].empty());
  EXPECT_FALSE(view().visible[Ctl::BitBtn3]);
  EXPECT_FALSE(view().visible[Ctl::BitBtn4]);
  EXPECT_TRUE(state.Busy);
}

TEST_F(FormRunTest, RunWithNothingToCleanChangesNoRunControlButRevealsTheButtons) {
  open();
  view().checked[Ctl::CheckBox5] = false;  // no backups: only Check is revealed
  site(0);
  form().clicked(Ctl::BitBtn2);
  EXPECT_TRUE(view().log.empty());
  EXPECT_TRUE(view().progress.empty());
  EXPECT_EQ(count(view().events, "text Label23="), 0u);
  EXPECT_TRUE(view().visible[Ctl::BitBtn3]);
  EXPECT_FALSE(view().visible[Ctl::BitBtn4]);
  EXPECT_FALSE(settings.KeepBackups);
}

}  // namespace
}  // namespace quorvin::test
