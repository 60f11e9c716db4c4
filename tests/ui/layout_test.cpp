// The window as it opens: every control where it was designed, with its
// caption, hint and parent, and the initial state of what the run changes.

#include <QAbstractButton>
#include <QFrame>

#include "tests/ui/window_fixture.h"

namespace quorvin::test {
namespace {

// One row of the expected window. Positions count from the parent's top left corner. A null
// caption is not compared, while an empty one must really be empty; the hint is compared in either
// case, so "" demands that there is no tooltip.
struct Placed {
  const char* name;
  const char* parent;
  int left, top;
  int width, height;  // 0 for labels, which size themselves
  const char* caption;
  const char* hint;
};

// Used by two tests: one compares these values with the open window, the other checks that the
// controls of a page fit into it. A control without a row here is covered by neither.
const Placed kControls[] = {
    {"Panel1", "TForm1", 8, 8, 465, 89, nullptr, ""},
    {"Label1", "Panel1", 8, 8, 0, 0, "QUORVIN", "^_^"},
    {"Label2", "Panel1", 97, 64, 0, 0, "版本 1.80", ""},
    {"Label3", "Panel1", 320, 16, 0, 0, "（超）文本工具", "^-^"},
    {"Label4", "Panel1", 288, 32, 0, 0, "免费软件 Freeware !", "^O^"},
    {"Label19", "Panel1", 320, 56, 0, 0, "发行部的主页", "^_^  ^_^"},
    {"PageControl1", "TForm1", 8, 104, 465, 209, nullptr, ""},
    {"BitBtn1", "TabSheet1", 16, 24, 75, 25, "确定", ""},
    {"DirectoryListBox1", "TabSheet1", 168, 8, 281, 169, nullptr, ""},
    {"Label14", "TabSheet1", 16, 64, 0, 0, "驱动器", ""},
    {"DriveComboBox1", "TabSheet1", 16, 88, 145, 22, nullptr, ""},
    {"Label15", "TabSheet1", 16, 120, 0, 0, "文件名", ""},
    {"ComboBox1", "TabSheet1", 16, 144, 145, 24, nullptr, ""},
    {"BitBtn2", "TabSheet2", 16, 16, 89, 25, "开始", ""},
    {"Label5", "TabSheet2", 128, 0, 0, 0, "处理进程", ""},
    {"ProgressBar1", "TabSheet2", 128, 16, 313, 18, nullptr, ""},
    {"Label6", "TabSheet2", 128, 40, 0, 0, "文件信息", ""},
    {"Button2", "TabSheet2", 216, 40, 57, 17, "清空", "清空这个窗口"},
    {"Label16", "TabSheet2", 296, 40, 0, 0, "有文件未处理...", "!"},
    {"RichEdit1", "TabSheet2", 128, 64, 329, 89, nullptr, ""},
    {"BitBtn3", "TabSheet2", 16, 72, 89, 25, "检测", ""},
    {"BitBtn4", "TabSheet2", 16, 128, 89, 25, "清除.BAK", ""},
    {"Label22", "TabSheet2", 128, 160, 0, 0, "处理前后字节累计 : ", ""},
    {"Label23", "TabSheet2", 248, 160, 0, 0, "", ""},
    {"Label7", "TabSheet3", 8, 16, 0, 0, "关于文件", ""},
    {"CheckBox1", "TabSheet3", 48, 32, 97, 17, "处理子目录", ""},
    {"CheckBox3", "TabSheet3", 48, 72, 153, 17, "处理写保护和隐藏文件", ""},
    {"CheckBox5", "TabSheet3", 48, 112, 97, 17, "备份文件BAK", ""},
    {"Label8", "TabSheet3", 208, 16, 0, 0, "关于本软件", ""},
    {"CheckBox2", "TabSheet3", 288, 32, 97, 17, "安全退出", ""},
    {"CheckBox4", "TabSheet3", 288, 72, 97, 17, "记录次数", "看一看关于...^ ^"},
    {"CheckBox6", "TabSheet3", 288, 112, 153, 17, "HTM(L)专业格式处理", ""},
    {"Label24", "TabSheet3", 288, 128, 0, 0, "注意：不可用于普通文本文件", ""},
    {"Button1", "TabSheet3", 160, 144, 89, 25, "恢复默认值", ""},
    {"Panel3", "TabSheet4", 0, 0, 457, 177, nullptr, ""},
    {"Image1", "Panel3", 24, 16, 49, 41, nullptr, "Ostrevel制作室"},
    {"Label11", "Panel3", 120, 24, 0, 0, "将一些冗余的空格从(超)文本文件中剔除.", ""},
    {"Label9", "Panel3", 115, 56, 0, 0, "", ""},
    {"Label17", "Panel3", 8, 88, 0, 0, "使用次数：", ""},
    {"Label18", "Panel3", 72, 88, 0, 0, nullptr, ""},
    {"Label20", "Panel3", 32, 144, 0, 0, "如果您有建议,请点击上面的主页告诉Tessaly,谢谢.", "OK?"},
    {"Label13", "Panel3", 344, 144, 0, 0, "公元 2000.9.3", ""},
};

// The control that Tab moves to from w, hidden controls included.
QWidget* nextTabStop(QWidget* w) {
  // Walks Qt's focus chain, passing over widgets inside w, such as the line edit of an editable
  // combo box, and those that Tab does not reach. Visibility is not asked, so pages that are not
  // showing can be checked too. With no other stop in the chain the walk comes round and returns w
  // itself.
  QWidget* next = w->nextInFocusChain();
  while (next != w && (w->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus)))
    next = next->nextInFocusChain();
  return next;
}

// Labels and buttons keep their text in unrelated classes, hence the two casts. Other widgets give
// an empty string; their rows in kControls have a null caption, so it is not compared.
QString captionOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  return {};
}

TEST_F(WindowTest, EveryControlStandsWhereItWasDesigned) {
  open();
  for (const Placed& c : kControls) {
    SCOPED_TRACE(c.name);
    auto* w = find<QWidget>(c.name);
    // These two end the test at once because the lines below use both pointers. The other checks
    // let the loop go on, so one run lists all the differences, with the control's name from the
    // trace.
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->parentWidget(), nullptr);
    // A page's widget sits inside the tab widget's stack; its name is its own.
    EXPECT_EQ(w->parentWidget()->objectName().toStdString(), c.parent);
    EXPECT_EQ(w->pos(), QPoint(c.left, c.top));
    // Label rows carry 0 for the width, and their size is left to the font; Button2, with 57 x 17,
    // is compared exactly.
    if (c.width > 0) {
      EXPECT_EQ(w->size(), QSize(c.width, c.height));
    }
    if (c.caption != nullptr) {
      EXPECT_EQ(captionOf(w), QString::fromUtf8(c.caption));
    }
    EXPECT_EQ(w->toolTip(), QString::fromUtf8(c.hint));
  }
}

TEST_F(WindowTest, OpensOnTheFolderPageWithTheRunControlsHidden) {
  Form1Window& f = open();
  EXPECT_EQ(f.windowTitle(), "QUORVIN v1.80");
  EXPECT_EQ(f.pos(), QPoint(182, 109));
  auto* pages = find<QTabWidget>("PageControl1");
  // The two arrays go together by index, in the order of the tabs.
  const char* names[] = {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4", "TabSheet6"};
  const char* captions[] = {"打开目录", "处理", "设置", "关于", "退出"};
  // Must hold before the loop: with fewer pages, widget(i) would be null and the test would crash
  // instead of failing.
  ASSERT_EQ(pages->count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(pages->widget(i)->objectName(), names[i]);
    EXPECT_EQ(pages->tabText(i), QString::fromUtf8(captions[i]));
  }
  EXPECT_EQ(pages->currentIndex(), 0);
  // isVisible is false for whatever lies on a page that is not current. Without switching first,
  // the three checks below would pass even if the controls were not hidden.
  showPage("TabSheet2");
  EXPECT_FALSE(label("Label16")->isVisible());
  EXPECT_FALSE(button("BitBtn3")->isVisible());
  EXPECT_FALSE(button("BitBtn4")->isVisible());
  EXPECT_EQ(find<QProgressBar>("ProgressBar1")->value(), 0);
  EXPECT_EQ(log()->lineCount(), 0u);
  EXPECT_TRUE(label("Label23")->text().isEmpty());
  EXPECT_TRUE(label("Label9")->text().isEmpty());

  auto* masks = find<QComboBox>("ComboBox1");
  EXPECT_TRUE(masks->isEditable());
  EXPECT_EQ(masks->currentText(), "*.HTM");
  QStringList items;
  for (int i = 0; i < masks->count(); ++i) items << masks->itemText(i);
  // Compares the order of the entries as well as their texts, so a new mask has to be added here
  // at its place in the list.
  EXPECT_EQ(items, QStringList({"*.HTM", "*.HTML", "*.TXT", "*.PAS", "*.CPP", "*.*"}));
}

TEST_F(WindowTest, FontsAndColoursFollowTheDesign) {
  open();
  struct Look {
    const char* name;
    int pixels;
    QColor colour;
    bool bold, underline;
  };
  // A default QColor() is invalid and means that the colour is not checked, as for Label9 and
  // Label11.
  const Look looks[] = {
      {"Label1", 56, QColor(0, 128, 128), true, false},
      {"Label2", 13, QColor(128, 0, 0), false, false},
      {"Label3", 13, QColor(128, 128, 0), false, false},
      {"Label4", 19, QColor(255, 0, 255), false, true},
      {"Label19", 16, QColor(0, 0, 255), false, false},
      {"Label16", 13, QColor(255, 0, 0), false, false},
      {"Label24", 13, QColor(128, 0, 0), false, false},
      {"Label20", 13, QColor(0, 128, 128), true, false},
      {"Label13", 13, QColor(0, 128, 128), false, false},
      {"Label9", 20, QColor(), false, false},
      {"Label11", 16, QColor(), false, false},
  };
  for (const Look& l : looks) {
    SCOPED_TRACE(l.name);
    QLabel* w = label(l.name);
    // pixelSize() is -1 for a font set in points, so this also demands that the window sets its
    // fonts in pixels.
    EXPECT_EQ(w->font().pixelSize(), l.pixels);
    EXPECT_EQ(w->font().bold(), l.bold);
    EXPECT_EQ(w->font().underline(), l.underline);
    if (l.colour.isValid()) {
      EXPECT_EQ(w->palette().color(QPalette::WindowText), l.colour);
    }
  }
  EXPECT_EQ(find<QTabWidget>("PageControl1")->font().pixelSize(), 13);
  EXPECT_EQ(button("Button2")->font().pixelSize(), 11);
  EXPECT_EQ(label("Label19")->cursor().shape(), Qt::PointingHandCursor);
  // The Chinese texts must have a font that can show them.
  EXPECT_TRUE(QFontMetrics(label("Label1")->font()).inFont(QChar(0x7248)));  // 版
  // Label9 opens without text, so its font is asked directly about a character.
  EXPECT_TRUE(QFontMetrics(label("Label9")->font()).inFont(QChar(0x5236)));  // 制
}

TEST_F(WindowTest, TabOrderOfEachPage) {
  open();
  // One list per page, in the order Tab should follow. It need not follow the numbers in the
  // names: Button1 comes between CheckBox5 and CheckBox6.
  const std::vector<std::vector<const char*>> chains = {
      {"BitBtn1", "DirectoryListBox1", "DriveComboBox1", "ComboBox1"},
      {"BitBtn2", "BitBtn3", "BitBtn4", "Button2", "RichEdit1"},
      {"CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "Button1", "CheckBox6"},
  };
  for (const auto& chain : chains) {
    // Checks neighbours only, so the four names of the first list make three checks. Where Tab
    // goes from the last name is left open.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
      SCOPED_TRACE(chain[i]);
      QWidget* next = nextTabStop(find<QWidget>(chain[i]));
      // On failure the text names the widget that was reached instead, with its class and parent,
      // since it may be one without a name of its own.
      EXPECT_EQ(next, find<QWidget>(chain[i + 1]))
          << next->metaObject()->className() << " " << next->objectName().toStdString() << " in "
          << next->parentWidget()->objectName().toStdString();
    }
  }
}

}  // namespace
}  // namespace quorvin::test

namespace quorvin::test {
namespace {

// Every control of a page, labels at the size their text gives them, lies
// inside the page.
TEST_F(WindowTest, EveryPageHoldsItsControlsWhole) {
  open();
  // TabSheet6 is left out; no row of kControls has it as parent.
  for (const char* page : {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4"}) {
    // Shown before it is measured, as Qt may not yet have given its final size to a page that was
    // never shown.
    showPage(page);
    auto* sheet = find<QWidget>(page);
    for (const Placed& c : kControls) {
      // Takes direct children only: Panel3 is checked against TabSheet4, but the labels inside
      // Panel3 are not. The std::string makes this a comparison of text, not of pointers.
      if (std::string(c.parent) != page) continue;
      SCOPED_TRACE(c.name);
      auto* w = find<QWidget>(c.name);
      // geometry() is relative to the parent, which is the page, and so fits the page's rect()
      // starting at 0, 0. RichEdit1, at 128 and 329 wide, needs a page at least 457 wide.
      const QRect r = w->geometry();
      EXPECT_TRUE(sheet->rect().contains(r))
          << "page " << sheet->width() << " x " << sheet->height() << ", control at " << r.x()
          << ", " << r.y() << " size " << r.width() << " x " << r.height();
    }
  }
}

}  // namespace
}  // namespace quorvin::test

namespace quorvin::test {
namespace {

// A label's text stands clear of the control the table puts under it: none
// of its ink lies on that control, nor on the row right above it. The title
// once covered the version, the progress caption touched its bar.
TEST_F(WindowTest, CaptionsStandClearOfWhatLiesBelowThem) {
  open();
  struct Pair {
    const char* label;
    const char* below;
  };
  for (const Pair& pair : {Pair{"Label1", "Label2"}, Pair{"Label5", "ProgressBar1"}}) {
    SCOPED_TRACE(pair.label);
    QWidget* label = find<QWidget>(pair.label);
    QRect below = find<QWidget>(pair.below)->geometry();
    below.setTop(below.top() - 1);
    QImage ink(label->size(), QImage::Format_RGB32);
    ink.fill(Qt::white);
    label->render(&ink, QPoint(), QRegion(), QWidget::DrawChildren);
    int touching = 0, inked = 0;
    for (int y = 0; y < ink.height(); ++y)
      for (int x = 0; x < ink.width(); ++x) {
        if (ink.pixel(x, y) == QColor(Qt::white).rgb()) continue;
        ++inked;
        if (below.contains(label->pos() + QPoint(x, y))) ++touching;
      }
    EXPECT_GT(inked, 0);
    EXPECT_EQ(touching, 0) << "of " << inked << " pixels of ink";
  }
}

}  // namespace
}  // namespace quorvin::test
