// The layout table as data: one row per control, parents before children,
// tab orders that make a chain, and pages with room for what they hold.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "form/layout.h"

namespace quorvin::form {
namespace {

bool isContainer(Kind k) {
  return k == Kind::Window || k == Kind::Panel || k == Kind::PageControl || k == Kind::Page;
}

TEST(LayoutTable, NamesAreUniqueAndParentsAreContainers) {
  std::set<std::string> names;
  for (const Control& c : controls()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(names.insert(c.name).second);
    EXPECT_EQ(controlNamed(c.name), c.id);
    if (c.id != Ctl::TForm1) {
      EXPECT_TRUE(isContainer(control(c.parent).kind));
      // Only pages sit on the page control, and only there.
      EXPECT_EQ(c.kind == Kind::Page, c.parent == Ctl::PageControl1);
    }
    // Labels size themselves; everything else but pages has a designed size.
    if (c.kind == Kind::Label || c.kind == Kind::Page) {
      EXPECT_EQ(c.rect.width, 0);
      EXPECT_EQ(c.rect.height, 0);
    } else {
      EXPECT_GT(c.rect.width, 0);
      EXPECT_GT(c.rect.height, 0);
    }
  }
  EXPECT_EQ(controlNamed("Label99"), std::nullopt);
}

TEST(LayoutTable, TabOrdersCountFromZeroWithinEachParent) {
  std::map<Ctl, std::set<int>> orders;
  for (const Control& c : controls()) {
    if (c.tabOrder >= 0 && c.id != Ctl::TForm1) {
      EXPECT_TRUE(orders[c.parent].insert(c.tabOrder).second) << c.name;
    }
  }
  for (const auto& [parent, set] : orders) {
    SCOPED_TRACE(control(parent).name);
    EXPECT_EQ(*set.begin(), 0);
    EXPECT_EQ(*set.rbegin(), static_cast<int>(set.size()) - 1);
  }
  EXPECT_EQ(orders[Ctl::PageControl1].size(), pages().size());
  EXPECT_EQ(orders[Ctl::TabSheet3].size(), 7u);  // six check boxes and restore defaults
}

TEST(LayoutTable, FontsComeFromTheNearestControlThatSetsOne) {
  struct Case {
    Ctl id;
    const char* face;
    int pixels;
    bool gb2312;
  };
  const Case cases[] = {
      {Ctl::TForm1, "MS Sans Serif", 11, false},
      {Ctl::Panel1, "MS Sans Serif", 11, false},
      {Ctl::Label1, "黑体", 56, true},
      {Ctl::Label14, "MS Sans Serif", 13, false},
      {Ctl::Button2, "MS Sans Serif", 11, false},
      {Ctl::RichEdit1, "MS Sans Serif", 13, true},
      {Ctl::Label18, "MS Sans Serif", 13, false},
      {Ctl::Label9, "楷体_GB2312", 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(control(c.id).name);
    const Font f = fontOf(c.id);
    EXPECT_STREQ(f.face, c.face);
    EXPECT_EQ(f.pixels, c.pixels);
    EXPECT_EQ(f.gb2312, c.gb2312);
  }
}

TEST(LayoutTable, DefaultButtonsAndHiddenControls) {
  std::vector<Ctl> defaults, hidden;
  for (const Control& c : controls()) {
    if (c.isDefault) defaults.push_back(c.id);
    if (!c.visible) hidden.push_back(c.id);
  }
  EXPECT_EQ(defaults, (std::vector<Ctl>{Ctl::BitBtn1, Ctl::BitBtn2}));
  EXPECT_EQ(hidden, (std::vector<Ctl>{Ctl::BitBtn3, Ctl::BitBtn4, Ctl::Label16}));
  for (Ctl id : {Ctl::BitBtn1, Ctl::BitBtn4, Ctl::Button1, Ctl::Button2}) EXPECT_TRUE(isButton(id));
  for (Ctl id : {Ctl::CheckBox1, Ctl::ComboBox1, Ctl::Label19, Ctl::RichEdit1})
    EXPECT_FALSE(isButton(id));
}

// Labels measured at 19 px a line (a 13 px font with its leading), as the
// Qt view draws them: the pages need 179 px, more than the 176 a plain tab
// bar leaves of the page control's 209.
TEST(LayoutTable, PageExtentCountsLabelsAtTheirMeasuredSize) {
  auto measured = [](Ctl id) { return Size{id == Ctl::Label22 ? 114 : 20, 19}; };
  struct Case {
    Ctl page;
    int width, height;
  };
  const Case cases[] = {
      {Ctl::TabSheet1, 449, 177},  // the folder list: 168 + 281, 8 + 169
      {Ctl::TabSheet2, 457, 179},  // the log's right edge; the totals row at 160
      {Ctl::TabSheet3, 441, 169},  // CheckBox6's right edge; Button1's bottom
      {Ctl::TabSheet4, 457, 177},  // Panel3
      {Ctl::TabSheet6, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(control(c.page).name);
    const Size s = pageExtent(c.page, measured);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
  }
}

TEST(LayoutTable, NativeIdsFollowTheTable) {
  EXPECT_EQ(nativeId(Ctl::TForm1), kFirstControlId);
  EXPECT_EQ(nativeId(Ctl::BitBtn2) - kFirstControlId, static_cast<int>(Ctl::BitBtn2));
  EXPECT_EQ(masks().size(), 6u);
  EXPECT_STREQ(masks()[0], control(Ctl::ComboBox1).caption);
}

}  // namespace
}  // namespace quorvin::form
