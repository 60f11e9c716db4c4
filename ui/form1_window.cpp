#include "ui/form1_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "ui/drive_combo_box.h"
#include "ui/folder_list_box.h"
#include "ui/link_label.h"
#include "ui/log_view.h"
#include "ui/pictures.h"
#include "ui/text_label.h"

namespace quorvin {
namespace {

using form::Ctl;
using form::Kind;

// The designed fonts are Windows fonts; where the system lacks them, these
// stand in, chosen so that the Chinese texts show.
void substituteFonts() {
  // Substitutions apply to the whole application, so later windows need not repeat them.
  static bool done = false;
  if (done) return;
  done = true;
  const QStringList sans{"Noto Sans CJK SC", "WenQuanYi Zen Hei", "Droid Sans Fallback"};
  const QStringList serif{"Noto Serif CJK SC", "AR PL UMing CN", "Noto Sans CJK SC",
                          "WenQuanYi Zen Hei"};
  const QStringList kai{"AR PL UKai CN", "Noto Serif CJK SC", "Noto Sans CJK SC",
                        "WenQuanYi Zen Hei"};
  QFont::insertSubstitutions("MS Sans Serif", sans);
  QFont::insertSubstitutions(QString::fromUtf8("黑体"), sans);
  QFont::insertSubstitutions(QString::fromUtf8("宋体"), serif);
  QFont::insertSubstitutions(QString::fromUtf8("楷体_GB2312"), kai);
}

QFont qtFont(const form::Font& f) {
  // The size is in pixels, to match the pixel positions of the controls whatever the screen's
  // resolution.
  QFont font(QString::fromUtf8(f.face));
  font.setPixelSize(f.pixels);
  font.setBold(f.bold);
  font.setUnderline(f.underline);
  return font;
}

QColor qtColour(form::Colour c) {
  return QColor(c.red, c.green, c.blue);
}

// Changes the role that labels draw their text in and leaves the widget's other colours alone.
void setTextColour(QWidget* w, form::Colour colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, qtColour(colour));
  w->setPalette(p);
}

// A label's text: a carriage return alone breaks the line, as it did there.
QString labelText(const std::string& utf8) {
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  // The pair is replaced first. "a\r\nb" becomes two lines; replacing single carriage returns
  // first would leave two line feeds and an empty line between them.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
      .replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

QPixmap picture(form::Picture p) {
  switch (p) {
    case form::Picture::Tick:
      return pictures::tick();
    case form::Picture::CircularArrows:
      return pictures::circularArrows();
    case form::Picture::DoubleTick:
      return pictures::doubleTick();
    case form::Picture::StudioLogo:
      return pictures::studioLogo();
    case form::Picture::None:
      break;
  }
  // A null pixmap stands for no picture, and make tests for it to build a button without an icon.
  return {};
}

// The tabs of PageControl1, no taller than the page area leaves them.
class PageTabBar : public QTabBar {
 public:
  // Zero means no limit, which lets the bar report its natural height until fitPages has measured
  // the pages.
  int maxHeight = 0;

 protected:
  QSize tabSizeHint(int index) const override {
    QSize size = QTabBar::tabSizeHint(index);
    // A natural height of 30 with a limit of 22 gives 22; a tab already lower than the limit keeps
    // its height.
    if (maxHeight > 0) size.setHeight(std::min(size.height(), maxHeight));
    return size;
  }
};

class PageTabs : public QTabWidget {
 public:
  // setTabBar is a protected member of QTabWidget, hence the subclass. It has to be called before
  // the first tab is added, and the tab widget then owns the bar.
  explicit PageTabs(QWidget* parent) : QTabWidget(parent), bar_(new PageTabBar) { setTabBar(bar_); }
  PageTabBar* bar() const { return bar_; }

 private:
  PageTabBar* bar_;
};

}  // namespace

Form1Window::Form1Window(Settings& settings, AppState& state, WindowSeams seams, form::Clock& clock,
                         QWidget* parent)
    : QWidget(parent), form_(settings, state, std::move(seams), clock) {
  // The widgets must exist before form_ is given the window, since the setters it can then call
  // look them up in widgets_.
  build();
  form_.attach(*this);
  form_.create();
}

Form1Window::~Form1Window() = default;

void Form1Window::build() {
  substituteFonts();
  // An entry's parent is looked up in widgets_ while the entry is made, so the table must list
  // parents before their children, and the page control before its pages.
  for (const form::Control& c : form::controls()) widgets_[static_cast<size_t>(c.id)] = make(c);
  chainTabOrder();
  // Connected after the pages are added, so the change signalled for the first tab does not reach
  // form_.
  connect(pages_, &QTabWidget::currentChanged, this,
          [this](int index) { form_.pageChanged(static_cast<size_t>(index)); });
}

QWidget* Form1Window::make(const form::Control& c) {
  QWidget* parent = c.id == Ctl::TForm1 ? nullptr : widget(c.parent);
  QWidget* w = nullptr;
  switch (c.kind) {
    case Kind::Window: {
      w = this;
      setWindowTitle(QString::fromUtf8(c.caption));
      setWindowIcon(pictures::programIcon());
      QPalette p = palette();
      p.setColor(QPalette::Window, p.color(QPalette::Button));
      setPalette(p);
      setAutoFillBackground(true);
      setMouseTracking(true);
      break;
    }
    case Kind::Panel: {
      auto* panel = new QFrame(parent);
      panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      panel->setLineWidth(1);
      w = panel;
      break;
    }
    case Kind::Label:
      if (c.handCursor) {
        auto* link = new LinkLabel(QString::fromUtf8(c.caption), parent);
        link->setCursor(Qt::PointingHandCursor);
        link->onClick = [this, id = c.id] { form_.clicked(id); };
        link->onMouseMove = [this, id = c.id] { form_.mouseMoved(id); };
        w = link;
      } else {
        w = new TextLabel(labelText(c.caption), parent);
      }
      break;
    case Kind::PageControl:
      pages_ = new PageTabs(parent);
      w = pages_;
      break;
    case Kind::Page:
      w = new QWidget;
      pages_->addTab(w, QString::fromUtf8(c.caption));
      break;
    case Kind::BitBtn:
    case Kind::Button: {
      const QPixmap glyph = picture(c.picture);
      auto* b = glyph.isNull()
                    ? new QPushButton(QString::fromUtf8(c.caption), parent)
                    : new QPushButton(QIcon(glyph), QString::fromUtf8(c.caption), parent);
      if (!glyph.isNull()) b->setIconSize(glyph.size());
      b->setDefault(c.isDefault);
      connect(b, &QPushButton::clicked, this, [this, id = c.id] { form_.clicked(id); });
      w = b;
      break;
    }
    case Kind::CheckBox:
      w = new QCheckBox(QString::fromUtf8(c.caption), parent);
      break;
    case Kind::FolderList:
      folders_ = new FolderListBox(form_, c.itemHeight, parent);
      w = folders_;
      break;
    case Kind::DriveBox:
      drives_ = new DriveComboBox(form_, parent);
      w = drives_;
      break;
    case Kind::ComboBox: {
      auto* box = new QComboBox(parent);
      box->setEditable(true);
      box->setInsertPolicy(QComboBox::NoInsert);
      for (const char* mask : form::masks()) box->addItem(QString::fromUtf8(mask));
      box->setCurrentIndex(0);
      box->setEditText(QString::fromUtf8(c.caption));
      w = box;
      break;
    }
    case Kind::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setRange(0, 100);
      bar->setValue(0);
      bar->setTextVisible(false);
      w = bar;
      break;
    }
    case Kind::RichEdit:
      log_ = new LogView(parent);
      w = log_;
      break;
    case Kind::Image: {
      auto* image = new QLabel(parent);
      image->setPixmap(picture(c.picture));
      image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      w = image;
      break;
    }
  }
  w->setObjectName(QString::fromLatin1(c.name));
  if (c.font) w->setFont(qtFont(*c.font));
  if (c.colour) setTextColour(w, *c.colour);
  if (*c.hint != '\0') w->setToolTip(QString::fromUtf8(c.hint));
  if (c.kind == Kind::Window) {
    move(c.rect.left, c.rect.top);
    // Roughly the client area of the designed outer size; fitOuterSize
    // corrects it once the window system reports the frame.
    resize(c.rect.width - 8, c.rect.height - 27);
  } else if (c.kind == Kind::Label) {
    w->move(c.rect.left, c.rect.top);
    w->adjustSize();
  } else if (c.kind != Kind::Page) {
    w->setGeometry(c.rect.left, c.rect.top, c.rect.width, c.rect.height);
  }
  if (!c.visible) w->hide();
  // Enter from any control but the folder list reaches the form; the list
  // enters its selected folder itself.
  if (c.kind != Kind::FolderList && c.kind != Kind::Window && c.kind != Kind::Page)
    w->installEventFilter(this);
  return w;
}

// Tab goes through each parent's children in their tab order.
void Form1Window::chainTabOrder() {
  for (const form::Control& parent : form::controls()) {
    // Children with a negative tabOrder are not stops. The window's own entry is left out of its
    // own children.
    std::vector<const form::Control*> stops;
    for (const form::Control& c : form::controls())
      if (c.parent == parent.id && c.id != parent.id && c.tabOrder >= 0) stops.push_back(&c);
    std::sort(stops.begin(), stops.end(), [](const form::Control* a, const form::Control* b) {
      return a->tabOrder < b->tabOrder;
    });
    // Stops A, B and C are linked as A to B, then B to C. Writing the test as i + 1 < size also
    // copes with an empty list, where size - 1 would wrap round.
    for (size_t i = 0; i + 1 < stops.size(); ++i)
      if (stops[i]->kind != Kind::Page) setTabOrder(widget(stops[i]->id), widget(stops[i + 1]->id));
  }
}

// The tabs take what the pages leave of PageControl1's height, so that
// every control of every page shows whole. QTabWidget lays out its bar and
// pages only once it shows.
void Form1Window::fitPages() {
  // The measurement is made once, at the first show; the flag makes later shows return here.
  if (pagesFitted_) return;
  pagesFitted_ = true;
  auto labelSize = [this](Ctl id) {
    QWidget* w = widget(id);
    const QSize hint = w->sizeHint();
    // An empty label may ask for less than a line, so at least the font's height is reserved for
    // text that arrives later.
    return form::Size{hint.width(), std::max(hint.height(), w->fontMetrics().height())};
  };
  int needed = 0;
  for (Ctl page : form::pages())
    needed = std::max(needed, form::pageExtent(page, labelSize).height);
  auto layOut = [this] {
    // A resize event with the same old and new size makes the tab widget arrange its bar and pages
    // immediately, so the heights read next are real.
    QResizeEvent resized(pages_->size(), pages_->size());
    QApplication::sendEvent(pages_, &resized);
  };
  layOut();
  // The pages share one area, so the current page's height holds for the others. If 180 is needed
  // and the page has 172, the bar must give up 8, and a natural height of 30 becomes a limit of
  // 22.
  const int shortBy = needed - pages_->currentWidget()->height();
  if (shortBy <= 0) return;
  auto* bar = static_cast<PageTabs*>(pages_)->bar();
  bar->maxHeight = bar->sizeHint().height() - shortBy;
  bar->setTabText(0, bar->tabText(0));  // asks the bar to measure its tabs again
  // The second layout gives the height taken from the tabs to the pages.
  layOut();
}

void Form1Window::setText(Ctl label, const std::string& utf8) {
  // The cast is unchecked, so the id must belong to a label. The check box and progress bar
  // methods below rely on matching ids in the same way.
  auto* l = static_cast<QLabel*>(widget(label));
  l->setText(labelText(utf8));
  l->adjustSize();
}

void Form1Window::setVisible(Ctl control, bool visible) {
  widget(control)->setVisible(visible);
}

bool Form1Window::isChecked(Ctl checkBox) {
  return static_cast<QCheckBox*>(widget(checkBox))->isChecked();
}

void Form1Window::setChecked(Ctl checkBox, bool checked) {
  static_cast<QCheckBox*>(widget(checkBox))->setChecked(checked);
}

void Form1Window::setColour(Ctl label, form::Colour colour) {
  setTextColour(widget(label), colour);
}

void Form1Window::setActivePage(Ctl page) {
  // A real change of page signals currentChanged, so form_.pageChanged runs before this call
  // returns.
  pages_->setCurrentWidget(widget(page));
}

void Form1Window::setProgress(int position) {
  static_cast<QProgressBar*>(widget(Ctl::ProgressBar1))->setValue(position);
}

void Form1Window::insertLogLine(const std::string& line) {
  log_->insertLine(line);
}

void Form1Window::clearLog() {
  log_->clear();
}

std::string Form1Window::maskText() {
  // The mask leaves in the local 8-bit encoding, unlike label texts, which arrive as UTF-8.
  const QByteArray mask =
      static_cast<QComboBox*>(widget(Ctl::ComboBox1))->currentText().toLocal8Bit();
  return std::string(mask.constData(), static_cast<size_t>(mask.size()));
}

void Form1Window::showFolders(const form::FolderListModel& folders) {
  folders_->show(folders);
}

void Form1Window::showDrives(const std::vector<std::string>& drives, int current) {
  drives_->show(drives, current);
}

void Form1Window::paintRunNow() {
  // repaint() draws without waiting for the event loop, so the user sees progress while a run
  // holds control. The log is a scrolling widget and draws its text on its viewport, which is why
  // that is repainted.
  for (Ctl id : {Ctl::Label16, Ctl::Label23}) widget(id)->repaint();
  log_->viewport()->repaint();
}

void Form1Window::closeWindow() {
  // Goes through closeEvent, so form_ is still asked and can refuse.
  close();
}

void Form1Window::closeEvent(QCloseEvent* event) {
  if (form_.closeRequested())
    event->accept();
  else
    event->ignore();
}

// Only the window's own background counts, not the header or the pages.
void Form1Window::mouseMoveEvent(QMouseEvent* event) {
  if (childAt(event->position().toPoint()) == nullptr) form_.mouseMoved(Ctl::TForm1);
  QWidget::mouseMoveEvent(event);
}

void Form1Window::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    form_.enterPressed(Ctl::TForm1);
    return;
  }
  QWidget::keyPressEvent(event);
}

bool Form1Window::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // The position in widgets_ is the control's id, because build stored it there by id. An
      // object that is not in the array falls through to normal handling.
      const auto it = std::find(widgets_.begin(), widgets_.end(), watched);
      if (it != widgets_.end()) {
        form_.enterPressed(static_cast<Ctl>(it - widgets_.begin()));
        // Consumes the key. If it went on, a control that ignores Enter would pass it up to
        // keyPressEvent, and form_ would be told a second time.
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void Form1Window::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs after the base handler and before the frame correction. Both calls keep their own done
  // flag, so a repeated show changes nothing.
  fitPages();
  fitOuterSize();
}

void Form1Window::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  fitOuterSize();
}

// The designed size includes the frame, which only the window system knows.
void Form1Window::fitOuterSize() {
  // Zero margins mean that the frame is not reported yet, so the work is left to a later show or
  // move. Once it is done, the flag keeps a move from undoing a size the user has chosen.
  if (outerSizeFitted_ || windowHandle() == nullptr) return;
  const QMargins frame = windowHandle()->frameMargins();
  if (frame.isNull()) return;
  outerSizeFitted_ = true;
  const form::Rect outer = form::control(Ctl::TForm1).rect;
  resize(outer.width - frame.left() - frame.right(), outer.height - frame.top() - frame.bottom());
}

}  // namespace quorvin
