// The folder list's model and the drive box bound to it.

#include <filesystem>

#include "engine/io_error.h"
#include "form/folder_list.h"
#include "platform/paths.h"
#include "tests/form/recording_form_view.h"
#include "tests/support/io_error_check.h"

namespace quorvin::test {
namespace {

namespace pf = platform;

// The platform's current folder, which entering a folder in the list must move along with the list
// itself.
std::string current() {
  std::string folder;
  pf::fs().currentFolder(&folder);
  return folder;
}

TEST_F(FormTest, FolderListShowsThePathDownThenTheSubfolders) {
  open();
  const std::string web = home().mkdir("web");
  home().mkdir("web/b");
  home().mkdir("web/a");
  home().write("web/page.htm", "x");
  form().setFolder(web);
  // Held by reference, so the checks after folderActivated see the list as it has become.
  const form::FolderListModel& list = form().folderList();
  std::vector<std::string> expected;
  // Climbs from web to the root, putting each parent in front, so the result reads from the root
  // down.
  for (std::string p = web;; p = std::string(pf::parentFolder(p))) {
    expected.insert(expected.begin(), p);
    // At the top the parent is either the folder itself or empty; without this test the loop would
    // not end.
    if (std::string(pf::parentFolder(p)) == p || pf::parentFolder(p).empty()) break;
  }
  // Counts the folders on the path, web included. With a path of four, web is item 3 and its first
  // subfolder item 4, at level 4.
  const size_t depth = expected.size();
  // The subfolders come in name order though b was made first, and page.htm is not listed.
  expected.push_back(pf::joinPath(web, "a"));
  expected.push_back(pf::joinPath(web, "b"));
  EXPECT_EQ(view().folderItems, expected);
  ASSERT_EQ(list.items().size(), expected.size());
  EXPECT_EQ(list.currentItem(), depth - 1);
  EXPECT_EQ(list.items()[depth - 1].name, "web");
  EXPECT_TRUE(list.items()[depth - 1].open);
  EXPECT_FALSE(list.items()[depth].open);
  EXPECT_EQ(list.items()[depth].level, static_cast<int>(depth));
  EXPECT_EQ(list.items()[0].level, 0);

  // Opening an item enters it; an ancestor, too.
  form().folderActivated(depth);
  EXPECT_EQ(list.currentFolder(), pf::joinPath(web, "a"));
  EXPECT_EQ(current(), pf::joinPath(web, "a"));
  // Entering web/a changed nothing above it in the list, so this index still means web's parent,
  // the home folder.
  form().folderActivated(depth - 2);
  EXPECT_EQ(list.currentFolder(), home().path());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(FormTest, FolderThatCannotBeEnteredLeavesTheListWhereItWas) {
  open();
  const std::string web = home().mkdir("web");
  form().setFolder(web);
  // setFolder passes the error on to its caller, whereas folderActivated below turns it into a
  // box.
  EXPECT_TRUE(test::throwsIoError([&] { form().setFolder(home() / "missing/deeper"); },
                                  pf::err::kPathNotFound));
  EXPECT_EQ(form().folderList().currentFolder(), web);
  EXPECT_EQ(current(), web);
  // Empty, or the folder shown: nothing happens, nothing is redrawn.
  const size_t shown = view().foldersShown;
  form().setFolder("");
  form().setFolder(web);
  // Counts redraws, so an equal number shows that neither call touched the view.
  EXPECT_EQ(view().foldersShown, shown);

  // An item whose folder vanished since it was listed: the error box.
  home().mkdir("web/gone");
  // Setting the folder already shown does nothing, so the list has to leave web and come back to
  // pick up the new subfolder.
  form().setFolder(home().path());
  form().setFolder(web);
  std::filesystem::remove(home() / "web/gone");
  // web has one subfolder, so the last item is the one just removed.
  form().folderActivated(form().folderList().items().size() - 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, BoxIcon::kCritical);
  EXPECT_EQ(form().folderList().currentFolder(), web);
}

TEST_F(FormTest, DriveBoxMovesTheListAndFollowsIt) {
  open();
  // An ordinary folder offered as a drive, which makes the test independent of what is mounted.
  const std::string mounted = home().mkdir("media/stick");
  form().setFolder(home().path());
  const std::string rootDrive = form().folderList().items()[0].path;
  form().setDrives({rootDrive, mounted});
  EXPECT_EQ(view().drives, (std::vector<std::string>{rootDrive, mounted}));
  EXPECT_EQ(view().currentDrive, 0);
  form().driveChosen(1);
  EXPECT_EQ(form().folderList().currentFolder(), mounted);
  EXPECT_EQ(view().currentDrive, 1);
  form().setFolder(home().mkdir("media/stick/inner"));
  // The inner folder lies under both drives; the longer one, at index 1, wins over the root.
  EXPECT_EQ(view().currentDrive, 1);
  form().setFolder(home().path());
  EXPECT_EQ(view().currentDrive, 0);
  // A drive that cannot be entered: the error box, and the box goes back.
  form().setDrives({rootDrive, home() / "not-mounted"});
  // The choice fails, so the list stays in the home folder and the box returns to index 0, the
  // drive holding it.
  form().driveChosen(1);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(view().currentDrive, 0);
}

TEST(DriveOf, LongestDriveThatContainsTheFolder) {
  struct Case {
    const char* folder;
    const char* drive;
  };
#ifdef _WIN32
  // Letter case does not matter here: "c:\\web" belongs to "C:\\". A folder on a drive not in the
  // list gives an empty string.
  const std::vector<std::string> drives{"A:\\", "C:\\", "D:\\"};
  const Case cases[] = {
      {"C:\\WEB\\SUB", "C:\\"}, {"c:\\web", "C:\\"}, {"D:\\", "D:\\"}, {"E:\\X", ""}};
#else
  // A drive must match up to a whole path component, so a folder whose name merely begins with a
  // drive's name falls back to "/". Letter case counts, and a relative path belongs to no drive.
  const std::vector<std::string> drives{"/", "/home/ann", "/media/ann/STICK"};
  const Case cases[] = {
      {"/home/ann/web", "/home/ann"}, {"/home/anne", "/"}, {"/media/ann/STICK", "/media/ann/STICK"},
      {"/media/ann/stick", "/"},      {"/", "/"},          {"relative", ""}};
#endif
  for (const Case& c : cases) EXPECT_EQ(form::driveOf(drives, c.folder), c.drive) << c.folder;
}

}  // namespace
}  // namespace quorvin::test
