/*
 * Runs the main window's behaviour: it builds the widgets, wires their signals to handlers, and
 * acts as the view that a cleaning run and the settings store call back into. A signal passes
 * through guarded, which turns an exception into an error box, and then reaches a handler working
 * on the shared settings_, state_ and backups_. BitBtn2Click starts a run, which reports through
 * setProgress, showNotice, setTotals and insertLogLine while the handler is still executing.
 * state_.Busy links the handlers to closing: FormClose reads it to choose between a plain exit and
 * a warning followed by a restart.
 */
#include "ui/form1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QWindow>
#include <cstdint>

#include "engine/rewriter.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/places.h"
#include "ui/drive_combo_box.h"
#include "ui/error_box.h"
#include "ui/folder_list_box.h"
#include "ui/link_label.h"
#include "ui/log_view.h"

namespace quorvin {
namespace {

constexpr const char* kUnsafeCloseText = "请使用退出按钮，OK ?";
constexpr const char* kUnsafeCloseCaption = "这样做不安全";
// Shared by repaintSoon and setProgress, which time themselves with separate timers, so a burst of
// totals does not hold back the bar.
constexpr qint64 kRepaintEveryMs = 30;
constexpr int kOuterWidth = 490;
constexpr int kOuterHeight = 348;

// QLabel draws its text in the WindowText role, so changing that one role recolours the text and
// leaves the background alone.
void setColour(QWidget* w, const QColor& colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, colour);
  w->setPalette(p);
}

// Decodes with the local 8-bit encoding, the reverse of what fileMask does. The length is passed
// explicitly, so the text need not end at a terminator.
QString display(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

TForm1::TForm1(Settings& settings, AppState& state, WindowSeams seams, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      state_(state),
      seams_(std::move(seams)),
      backups_(state) {
  // The order matters. connectHandlers dereferences the widgets that buildLayout creates, and
  // FormCreate fills them. Connecting after the tabs are added also keeps the page change that
  // QTabWidget signals for its first tab away from pageChanged.
  buildLayout();
  connectHandlers();
  guarded([this] { FormCreate(); });
}

TForm1::~TForm1() = default;

// Handlers are called from Qt's event dispatch, which exceptions must not cross, so this is the
// outermost catch. The result matters to closeEvent, which keeps the window open on false.
template <class Handler>
bool TForm1::guarded(Handler handler) {
  try {
    handler();
    return true;
  } catch (...) {
    try {
      showErrorBox(seams_, std::current_exception());
    } catch (...) {
      // The box itself failed; there is nowhere left to report it.
    }
    return false;
  }
}

void TForm1::connectHandlers() {
  connect(BitBtn1, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn1Click(); }); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn2Click(); }); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn3Click(); }); });
  connect(BitBtn4, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn4Click(); }); });
  connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(); }); });
  Label19->onClick = [this] { guarded([this] { Label19Click(); }); };
  Label19->onMouseMove = [this] { guarded([this] { Label19MouseMove(); }); };
  // The list hands over an exception it has already caught. Rethrowing it inside guarded sends it
  // to the same error box as a handler's own failure.
  DirectoryListBox1->onError = [this](std::exception_ptr error) {
    guarded([&] { std::rethrow_exception(error); });
  };
  connect(PageControl1, &QTabWidget::currentChanged, this,
          [this](int index) { pageChanged(index); });
}

// The new page's show handler runs before the old page's hide handler.
void TForm1::pageChanged(int index) {
  // The new index is stored before a handler runs, so a handler that switches pages itself finds
  // the right previous page. Going from TabSheet3 to TabSheet6 closes the window while Busy is
  // still true, because TabSheet3Hide comes last; TabSheet6Show sets SafeExit for that close.
  const int previous = previousPage_;
  previousPage_ = index;
  QWidget* shown = PageControl1->widget(index);
  if (shown == TabSheet3) guarded([this] { TabSheet3Show(); });
  if (shown == TabSheet4) guarded([this] { TabSheet4Show(); });
  if (shown == TabSheet6) guarded([this] { TabSheet6Show(); });
  if (PageControl1->widget(previous) == TabSheet3) guarded([this] { TabSheet3Hide(); });
}

void TForm1::FormCreate() {
  // Zero is the count that stays untouched below: if regcl leaves it at 0, no increment follows,
  // while a count of 7 becomes 8.
  settings_.UsageCount = 0;
  state_.Busy = false;
  regcl(false, settings_, *this);
  std::string windows = platform::windowsFolder();
  // Cuts the path at its first NUL, if it has one, so that the separator added below follows the
  // visible text directly.
  windows.resize(windows.find('\0') == std::string::npos ? windows.size() : windows.find('\0'));
  // The count wraps from the largest value to the smallest, as 32-bit
  // arithmetic without an overflow check would.
  if (settings_.UsageCount != 0)
    settings_.UsageCount = static_cast<int32_t>(static_cast<uint32_t>(settings_.UsageCount) + 1u);
  state_.WindowsFolder = windows + platform::kSeparator;
  state_.BackupListOpen = false;
  if (settings_.KeepBackups) backups_.OpenBackupList();
  // Replaced before the list is asked to enter it, since setCurrentFolder throws for a folder that
  // cannot be entered.
  if (!platform::fs().folderExists(settings_.LastFolder))
    settings_.LastFolder = platform::defaultLastFolder();
  DirectoryListBox1->setCurrentFolder(settings_.LastFolder);
}

void TForm1::FormClose() {
  // Either condition is enough for the plain exit. With SafeExit off and Busy on, the backup list
  // is closed instead of discarded, the user is warned, and the program is started again. The
  // settings are passed to regcl on both paths.
  if (settings_.SafeExit || !state_.Busy) {
    backups_.DiscardBackupList();
  } else {
    backups_.CloseBackupList();
    seams_.messageBox(kUnsafeCloseText, kUnsafeCloseCaption, BoxIcon::kInformation);
    seams_.startProgram(seams_.executablePath());
  }
  regcl(true, settings_, *this);
}

void TForm1::FormMouseMove() {
  setColour(Label19, QColor(0, 0, 255));
}

void TForm1::BitBtn1Click() {
  PageControl1->setCurrentWidget(TabSheet2);
}

void TForm1::BitBtn2Click() {
  // Busy is set before the run and cleared as the last step, so a close request in between counts
  // as unsafe unless SafeExit is on.
  state_.Busy = true;
  regcl(true, settings_, *this);
  state_.BytesBefore = 0;
  state_.BytesAfter = 0;
  // The folder is copied at the start, so BitBtn3 later opens the folder that was processed even
  // if the list has moved on.
  state_.RunFolder = DirectoryListBox1->currentFolder();
  settings_.LastFolder = state_.RunFolder;
  // Hidden again for the new run, because showNotice does nothing while the label is visible.
  Label16->hide();
  RunContext run{settings_, state_, *this, backups_};
  {
    // The destructor delivers the last held-back position even when clzml_ leaves by an exception.
    struct ShowLastProgress {
      TForm1* form;
      ~ShowLastProgress() { form->flushProgress(); }
    } showLast{this};
    clzml_(run, state_.RunFolder, settings_.ProcessSubfolders);
  }
  BitBtn3->show();
  if (settings_.KeepBackups) BitBtn4->show();
  state_.Busy = false;
}

void TForm1::BitBtn3Click() {
  seams_.openFolder(state_.RunFolder);
}

void TForm1::BitBtn4Click() {
  backups_.RemoveListedBackups();
}

void TForm1::Button1Click() {
  restoreDefaults(settings_, backups_, *this);
}

void TForm1::Button2Click() {
  RichEdit1->clear();
  Label23->setText(QString());
  Label23->adjustSize();
}

void TForm1::TabSheet3Show() {
  // While the settings page is open the program counts as busy, so closing the window from there
  // with SafeExit off leads to FormClose's warning.
  state_.Busy = true;
}

void TForm1::TabSheet3Hide() {
  state_.Busy = false;
}

void TForm1::TabSheet4Show() {
  // The credits' lines are separated by a carriage return alone, which a
  // label does not break at; it is shown as the line break it means.
  Label9->setText(QString::fromUtf8(kCredits).replace(QLatin1Char('\r'), QLatin1Char('\n')));
  Label9->adjustSize();
}

void TForm1::TabSheet6Show() {
  // Set before close(), because close() runs closeEvent, and with it FormClose, before it returns.
  settings_.SafeExit = true;
  close();
}

void TForm1::Label19Click() {
  seams_.openAddress(HomePageAddress);
}

void TForm1::Label19MouseMove() {
  // Dark blue while the mouse is on the link. FormMouseMove restores the bright blue once the
  // mouse reaches the bare window background.
  setColour(Label19, QColor(0, 0, 128));
}

void TForm1::cl_(bool toSettings) {
  if (toSettings) {
    settings_.MarkupMode = CheckBox6->isChecked();
    settings_.ProcessSubfolders = CheckBox1->isChecked();
    settings_.ProcessProtected = CheckBox3->isChecked();
    settings_.KeepBackups = CheckBox5->isChecked();
    settings_.SafeExit = CheckBox2->isChecked();
    settings_.ShowUsageCount = CheckBox4->isChecked();
  } else {
    CheckBox1->setChecked(settings_.ProcessSubfolders);
    CheckBox3->setChecked(settings_.ProcessProtected);
    CheckBox5->setChecked(settings_.KeepBackups);
    CheckBox2->setChecked(settings_.SafeExit);
    CheckBox4->setChecked(settings_.ShowUsageCount);
    CheckBox6->setChecked(settings_.MarkupMode);
  }
  // Tested after the copy, so the labels follow the new value in both directions.
  if (settings_.ShowUsageCount) {
    Label17->show();
    Label18->show();
    Label18->setText(QString::number(settings_.UsageCount));
    Label18->adjustSize();
  } else {
    Label17->hide();
    Label18->hide();
  }
}

void TForm1::repaintSoon(QWidget* w) {
  // update() queues a paint for the event loop and repaint() paints at once. If the 30 ms have not
  // passed, the queued paint still brings the widget up to date later.
  w->update();
  if (!sinceRepaint_.isValid() || sinceRepaint_.elapsed() >= kRepaintEveryMs) {
    w->repaint();
    sinceRepaint_.restart();
  }
}

// QProgressBar repaints at once on every visible change of its value, which
// would cost more than the cleaning itself; a run's positions reach the bar
// at most every 30 ms, and the last one when the run ends.
void TForm1::setProgress(int position) {
  // With calls at 0, 10 and 35 ms, the first is shown at once, the second is only stored, and the
  // third replaces it and is shown.
  pendingProgress_ = position;
  if (sinceProgress_.isValid() && sinceProgress_.elapsed() < kRepaintEveryMs) return;
  flushProgress();
}

void TForm1::flushProgress() {
  // A negative value means that nothing is waiting, so the flush at the end of a run does nothing
  // if the last position was already shown.
  if (pendingProgress_ < 0) return;
  sinceProgress_.restart();
  const int position = pendingProgress_;
  pendingProgress_ = -1;
  ProgressBar1->setValue(position);
}

void TForm1::showNotice() {
  if (Label16->isVisible()) return;
  Label16->show();
  // Painted at once, since a run keeps control away from the event loop that would otherwise draw
  // the label.
  Label16->repaint();
}

void TForm1::setTotals(const std::string& text) {
  Label23->setText(display(text));
  Label23->adjustSize();
  repaintSoon(Label23);
}

void TForm1::insertLogLine(const std::string& line) {
  RichEdit1->insertLine(line);
}

std::string TForm1::fileMask() {
  const QByteArray mask = ComboBox1->currentText().toLocal8Bit();
  return std::string(mask.constData(), static_cast<size_t>(mask.size()));
}

void TForm1::closeEvent(QCloseEvent* event) {
  // If FormClose throws, the error box appears and the window stays open, so the user can try
  // again.
  if (guarded([this] { FormClose(); }))
    event->accept();
  else
    event->ignore();
}

// Only the window's own background counts, not the header or the pages.
void TForm1::mouseMoveEvent(QMouseEvent* event) {
  if (childAt(event->position().toPoint()) == nullptr) guarded([this] { FormMouseMove(); });
  QWidget::mouseMoveEvent(event);
}

// Enter presses the default button of the page that shows it.
void TForm1::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    QWidget* page = PageControl1->currentWidget();
    if (page == TabSheet1) BitBtn1->click();
    if (page == TabSheet2) BitBtn2->click();
    // Enter is consumed on the other pages too, where it presses nothing.
    return;
  }
  QWidget::keyPressEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fitOuterSize();
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  fitOuterSize();
}

// The designed size includes the frame, which only the window system knows.
void TForm1::fitOuterSize() {
  // Called on show and on move because the frame margins may still be zero at first. The flag
  // makes the correction happen once, so later size changes by the user are kept. Margins of 4
  // left, right and bottom and 23 on top give 482 x 321.
  if (outerSizeFitted_ || windowHandle() == nullptr) return;
  const QMargins frame = windowHandle()->frameMargins();
  if (frame.isNull()) return;
  outerSizeFitted_ = true;
  resize(kOuterWidth - frame.left() - frame.right(), kOuterHeight - frame.top() - frame.bottom());
}

}  // namespace quorvin
