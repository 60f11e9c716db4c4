// TForm1's layout: every control at its designed place, with its caption,
// font, colour, hint, tab order and initial visibility.

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include "ui/drive_combo_box.h"
#include "ui/folder_list_box.h"
#include "ui/form1.h"
#include "ui/link_label.h"
#include "ui/log_view.h"
#include "ui/pictures.h"

namespace quorvin {
namespace {

// These colour label text through setColour. kBlue must match the colour FormMouseMove gives
// Label19, or the link would change shade after the mouse first passes over it.
const QColor kTeal(0, 128, 128);
const QColor kMaroon(128, 0, 0);
const QColor kOlive(128, 128, 0);
const QColor kFuchsia(255, 0, 255);
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

// The designed fonts are Windows fonts; where the system lacks them, these
// stand in, chosen so that the Chinese texts show.
void substituteFonts() {
  // Font substitutions belong to the whole application, so one pass serves later windows as well.
  // The flag has no lock; this runs on the GUI thread, like the widget code around it.
  static bool done = false;
  if (done) return;
  done = true;
  const QStringList sans{"Noto Sans CJK SC", "WenQuanYi Zen Hei", "Droid Sans Fallback"};
  // The lists are in order of preference. The serif and kai lists end in sans fonts, since
  // readable Chinese matters more than the style.
  const QStringList serif{"Noto Serif CJK SC", "AR PL UMing CN", "Noto Sans CJK SC",
                          "WenQuanYi Zen Hei"};
  const QStringList kai{"AR PL UKai CN", "Noto Serif CJK SC", "Noto Sans CJK SC",
                        "WenQuanYi Zen Hei"};
  QFont::insertSubstitutions("MS Sans Serif", sans);
  // The key must be the same family name that designFont is given, decoded from UTF-8 in the same
  // way, or the substitution is not found.
  QFont::insertSubstitutions(QString::fromUtf8("黑体"), sans);
  QFont::insertSubstitutions(QString::fromUtf8("宋体"), serif);
  QFont::insertSubstitutions(QString::fromUtf8("楷体_GB2312"), kai);
}

QFont designFont(const char* family, int pixels, bool bold = false, bool underline = false) {
  QFont f(QString::fromUtf8(family));
  // Sizes are in pixels, not points, because the controls sit at fixed pixel positions. A point
  // size would grow with the screen's resolution and run over its neighbours.
  f.setPixelSize(pixels);
  f.setBold(bold);
  f.setUnderline(underline);
  return f;
}

void setColour(QWidget* w, const QColor& colour) {
  // Works on a copy of the palette and changes the text role alone, so the widget's other colours
  // stay as they were.
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, colour);
  w->setPalette(p);
}

QString u(const char* text) {
  return QString::fromUtf8(text);
}

// Sets the position and leaves the size alone, for labels that take their size from their text.
// The concrete type is returned, so the result can go straight into a member such as Label19.
template <class W>
W* place(W* w, const char* name, int left, int top) {
  w->setObjectName(QString::fromLatin1(name));
  w->move(left, top);
  return w;
}

// For controls with a designed size. Positions are relative to the parent: Label19 at 320, 56 in a
// panel at 8, 8 lies at 328, 64 in the window.
template <class W>
W* place(W* w, const char* name, int left, int top, int width, int height) {
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(left, top, width, height);
  return w;
}

// A label sized to its text.
QLabel* label(QWidget* parent, const char* name, int left, int top, const char* caption) {
  auto* l = place(new QLabel(u(caption), parent), name, left, top);
  // Measures with the font in force now. A caller that then chooses a font of another size has to
  // call adjustSize again, or the text is cut off or the label is too wide.
  l->adjustSize();
  return l;
}

QPushButton* picturedButton(QWidget* parent, const char* name, int left, int top, int width,
                            const char* caption, const QPixmap& picture) {
  auto* b = place(new QPushButton(QIcon(picture), u(caption), parent), name, left, top, width, 25);
  // A button otherwise draws its icon at the style's default size, which could shrink the picture.
  b->setIconSize(picture.size());
  return b;
}

QCheckBox* checkBox(QWidget* parent, const char* name, int left, int top, int width,
                    const char* caption) {
  return place(new QCheckBox(u(caption), parent), name, left, top, width, 17);
}

QFrame* loweredPanel(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* panel = place(new QFrame(parent), name, left, top, width, height);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setLineWidth(1);
  return panel;
}

}  // namespace

void TForm1::buildLayout() {
  // Comes before the first designFont, so that the substitutes are known when the fonts are first
  // resolved.
  substituteFonts();
  setObjectName("TForm1");
  setWindowTitle("QUORVIN v1.80");
  setWindowIcon(pictures::programIcon());
  QPalette p = palette();
  // The window takes the colour of button faces. The background has to be filled explicitly for
  // the changed role to be painted reliably.
  p.setColor(QPalette::Window, p.color(QPalette::Button));
  setPalette(p);
  setAutoFillBackground(true);
  // Set before the children exist; they inherit it unless they or a nearer parent choose another
  // font.
  setFont(designFont("MS Sans Serif", 11));
  // Without tracking, Qt reports mouse moves only while a button is held, and the link would not
  // turn bright again when the mouse leaves it.
  setMouseTracking(true);
  move(182, 109);
  // The client area of the designed 490 x 348 outer size; showEvent corrects
  // it once the window system reports the frame.
  resize(482, 321);

  buildHeader();
  PageControl1 = place(new QTabWidget(this), "PageControl1", 8, 104, 465, 209);
  // The pages inherit these 13 pixels once they are added, so labels built on them afterwards are
  // already measured at that size.
  PageControl1->setFont(designFont("MS Sans Serif", 13));
  // Holds the address of a member pointer, which lets one loop create the pages and fill in the
  // TabSheet members.
  struct Page {
    QWidget** sheet;
    const char* name;
    const char* caption;
  };
  // The row order is the tab order. pageChanged compares page pointers rather than numbers, but
  // previousPage_ starts at 0 and so relies on the starting page being the first row.
  const Page pages[] = {{&TabSheet1, "TabSheet1", "打开目录"},
                        {&TabSheet2, "TabSheet2", "处理"},
                        {&TabSheet3, "TabSheet3", "设置"},
                        {&TabSheet4, "TabSheet4", "关于"},
                        {&TabSheet6, "TabSheet6", "退出"}};
  for (const Page& page : pages) {
    *page.sheet = new QWidget;
    (*page.sheet)->setObjectName(page.name);
    // addTab takes over the page, which was created without a parent, so the tab widget deletes
    // it.
    PageControl1->addTab(*page.sheet, u(page.caption));
  }
  // These need the TabSheet members filled in by the loop. TabSheet6 gets no controls, because
  // showing it closes the window.
  buildFolderPage(TabSheet1);
  buildProcessingPage(TabSheet2);
  buildSettingsPage(TabSheet3);
  buildAboutPage(TabSheet4);
  PageControl1->setCurrentIndex(0);
}

void TForm1::buildHeader() {
  Panel1 = loweredPanel(this, "Panel1", 8, 8, 465, 89);
  Label1 = label(Panel1, "Label1", 8, 8, "QUORVIN");
  // The font is set after label() has measured the caption in the inherited font, which is why the
  // size is adjusted again at the end. The other header labels follow the same pattern.
  Label1->setFont(designFont("黑体", 56, true));
  setColour(Label1, kTeal);
  Label1->setToolTip("^_^");
  Label1->adjustSize();
  Label2 = label(Panel1, "Label2", 97, 64, "版本 1.80");
  Label2->setFont(designFont("宋体", 13));
  setColour(Label2, kMaroon);
  Label2->adjustSize();
  Label3 = label(Panel1, "Label3", 320, 16, "（超）文本工具");
  Label3->setFont(designFont("宋体", 13));
  setColour(Label3, kOlive);
  Label3->setToolTip("^-^");
  Label3->adjustSize();
  Label4 = label(Panel1, "Label4", 288, 32, "免费软件 Freeware !");
  Label4->setFont(designFont("MS Sans Serif", 19, false, true));
  setColour(Label4, kFuchsia);
  Label4->setToolTip("^O^");
  Label4->adjustSize();
  // Built directly instead of through label(), which makes plain QLabels. Its click and move
  // callbacks are empty here until connectHandlers assigns them.
  Label19 = place(new LinkLabel(u("发行部的主页"), Panel1), "Label19", 320, 56);
  Label19->setFont(designFont("MS Sans Serif", 16));
  setColour(Label19, kBlue);
  Label19->setCursor(Qt::PointingHandCursor);
  Label19->setToolTip("^_^  ^_^");
  Label19->adjustSize();
}

void TForm1::buildFolderPage(QWidget* page) {
  BitBtn1 = picturedButton(page, "BitBtn1", 16, 24, 75, "确定", pictures::tick());
  // Qt gives default buttons their Enter behaviour in dialogs, and this window is a plain QWidget,
  // so keyPressEvent does the clicking itself.
  BitBtn1->setDefault(true);
  // Must exist before DriveComboBox1, whose constructor takes it.
  DirectoryListBox1 = place(new FolderListBox(page), "DirectoryListBox1", 168, 8, 281, 169);
  Label14 = label(page, "Label14", 16, 64, "驱动器");
  DriveComboBox1 =
      place(new DriveComboBox(DirectoryListBox1, page), "DriveComboBox1", 16, 88, 145, 22);
  Label15 = label(page, "Label15", 16, 120, "文件名");
  ComboBox1 = place(new QComboBox(page), "ComboBox1", 16, 144, 145, 24);
  ComboBox1->setEditable(true);
  // A mask typed by the user is used but not added to the list. fileMask reads the edit text, so
  // it need not be one of the offered entries.
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->addItems({"*.HTM", "*.HTML", "*.TXT", "*.PAS", "*.CPP", "*.*"});
  ComboBox1->setCurrentIndex(0);
  ComboBox1->setEditText("*.HTM");
  // A call puts its second widget directly after its first, so the pairs are given from front to
  // back to form one chain.
  setTabOrder(BitBtn1, DirectoryListBox1);
  setTabOrder(DirectoryListBox1, DriveComboBox1);
  setTabOrder(DriveComboBox1, ComboBox1);
}

void TForm1::buildProcessingPage(QWidget* page) {
  BitBtn2 = picturedButton(page, "BitBtn2", 16, 16, 89, "开始", pictures::tick());
  BitBtn2->setDefault(true);
  Label5 = label(page, "Label5", 128, 0, "处理进程");
  ProgressBar1 = place(new QProgressBar(page), "ProgressBar1", 128, 16, 313, 18);
  // The range starts at 0, which leaves -1 free as pendingProgress_'s mark for no waiting
  // position.
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  Label6 = label(page, "Label6", 128, 40, "文件信息");
  Button2 = place(new QPushButton(u("清空"), page), "Button2", 216, 40, 57, 17);
  Button2->setFont(designFont("MS Sans Serif", 11));
  Button2->setToolTip(u("清空这个窗口"));
  Label16 = label(page, "Label16", 296, 40, "有文件未处理...");
  Label16->setFont(designFont("MS Sans Serif", 13));
  setColour(Label16, kRed);
  Label16->setToolTip("!");
  Label16->adjustSize();
  // Starts hidden and is shown by showNotice during a run. BitBtn2Click hides it again when the
  // next run begins.
  Label16->hide();
  RichEdit1 = place(new LogView(page), "RichEdit1", 128, 64, 329, 89);
  RichEdit1->setFont(designFont("MS Sans Serif", 13));
  BitBtn3 = picturedButton(page, "BitBtn3", 16, 72, 89, "检测", pictures::circularArrows());
  // Appears once a run has finished, when there is a RunFolder to open. BitBtn4 below also needs
  // KeepBackups to be on.
  BitBtn3->hide();
  BitBtn4 = picturedButton(page, "BitBtn4", 16, 128, 89, "清除.BAK", pictures::doubleTick());
  BitBtn4->hide();
  Label22 = label(page, "Label22", 128, 160, "处理前后字节累计 : ");
  // Empty until setTotals fills it, which also resizes it.
  Label23 = label(page, "Label23", 248, 160, "");
  setTabOrder(BitBtn2, BitBtn3);
  setTabOrder(BitBtn3, BitBtn4);
  setTabOrder(BitBtn4, Button2);
  setTabOrder(Button2, RichEdit1);
}

void TForm1::buildSettingsPage(QWidget* page) {
  Label7 = label(page, "Label7", 8, 16, "关于文件");
  Label7->setFont(designFont("MS Sans Serif", 13));
  setColour(Label7, kBlack);
  // The boxes have no signal connections. Their states reach Settings when cl_(true) runs, and
  // cl_(false) sets them from Settings.
  CheckBox1 = checkBox(page, "CheckBox1", 48, 32, 97, "处理子目录");
  CheckBox3 = checkBox(page, "CheckBox3", 48, 72, 153, "处理写保护和隐藏文件");
  CheckBox5 = checkBox(page, "CheckBox5", 48, 112, 97, "备份文件BAK");
  Label8 = label(page, "Label8", 208, 16, "关于本软件");
  Label8->setFont(designFont("MS Sans Serif", 13));
  setColour(Label8, kBlack);
  CheckBox2 = checkBox(page, "CheckBox2", 288, 32, 97, "安全退出");
  CheckBox4 = checkBox(page, "CheckBox4", 288, 72, 97, "记录次数");
  CheckBox4->setToolTip(u("看一看关于...^ ^"));
  CheckBox6 = checkBox(page, "CheckBox6", 288, 112, 153, "HTM(L)专业格式处理");
  Label24 = label(page, "Label24", 288, 128, "注意：不可用于普通文本文件");
  Label24->setFont(designFont("MS Sans Serif", 13));
  setColour(Label24, kMaroon);
  Label24->adjustSize();
  Button1 = place(new QPushButton(u("恢复默认值"), page), "Button1", 160, 144, 89, 25);
  // Tab moves across the two columns row by row: CheckBox1 and CheckBox2 at height 32, then
  // CheckBox3 and CheckBox4 at 72. CheckBox5 follows, with Button1 coming before CheckBox6.
  setTabOrder(CheckBox1, CheckBox2);
  setTabOrder(CheckBox2, CheckBox3);
  setTabOrder(CheckBox3, CheckBox4);
  setTabOrder(CheckBox4, CheckBox5);
  setTabOrder(CheckBox5, Button1);
  setTabOrder(Button1, CheckBox6);
}

void TForm1::buildAboutPage(QWidget* page) {
  Panel3 = loweredPanel(page, "Panel3", 0, 0, 457, 177);
  Image1 = place(new QLabel(Panel3), "Image1", 24, 16, 49, 41);
  Image1->setPixmap(pictures::studioLogo());
  // Keeps the picture in the corner of its 49 x 41 box; a label would otherwise centre it
  // vertically.
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image1->setToolTip(u("Ostrevel制作室"));
  Label11 = label(Panel3, "Label11", 120, 24, "将一些冗余的空格从(超)文本文件中剔除.");
  Label11->setFont(designFont("MS Sans Serif", 16));
  Label11->adjustSize();
  // Left empty here; TabSheet4Show puts the credits in and sizes the label when the page is
  // opened.
  Label9 = label(Panel3, "Label9", 115, 56, "");
  Label9->setFont(designFont("楷体_GB2312", 20));
  // cl_ shows or hides this label together with Label18, following ShowUsageCount, and writes the
  // number into Label18.
  Label17 = label(Panel3, "Label17", 8, 88, "使用次数：");
  Label18 = label(Panel3, "Label18", 72, 88, "");
  Label20 = label(Panel3, "Label20", 32, 144, "如果您有建议,请点击上面的主页告诉Tessaly,谢谢.");
  Label20->setFont(designFont("MS Sans Serif", 13, true));
  setColour(Label20, kTeal);
  Label20->setToolTip("OK?");
  Label20->adjustSize();
  Label13 = label(Panel3, "Label13", 344, 144, "公元 2000.9.3");
  Label13->setFont(designFont("MS Sans Serif", 13));
  setColour(Label13, kTeal);
  Label13->adjustSize();
}

}  // namespace quorvin
