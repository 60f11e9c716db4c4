/*
 * Holds the log as a deque of byte lines and draws only those in sight, converting each to text as
 * it is painted. The vertical scroll bar counts lines, so its value is the index of the first line
 * painted, while the horizontal one counts pixels. A change to the lines, the size or the widest
 * width has to be followed by updateScrollBars, or the ranges no longer match what paintEvent
 * reads.
 */
#include "ui/log_view.h"
#include "ui/shown_text.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <stdexcept>

namespace quorvin {
namespace {

constexpr int kMargin = 2;

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  updateScrollBars();
}

void LogView::insertLine(const std::string& line) {
  // A full log refuses the line before anything has changed, so a caller that catches the error
  // still has the old log intact.
  if (lines_.size() >= kCapacity) throw std::runtime_error("RichEdit line insertion error");
  lines_.push_front(line);
  // Measuring every line would cost more than the rest of the insertion; the
  // longest lines in bytes are the widest in practice, and paintEvent widens
  // the range further for any line it shows.
  if (line.size() > widestBytes_) {
    widestBytes_ = line.size();
    widestPixels_ = std::max(widestPixels_, fontMetrics().horizontalAdvance(shownText(line)));
  }
  updateScrollBars();
  viewport()->update();
}

void LogView::clear() {
  lines_.clear();
  widestBytes_ = 0;
  widestPixels_ = 0;
  updateScrollBars();
  viewport()->update();
}

QString LogView::text() const {
  QString out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += QLatin1Char('\n');
    out += shownText(lines_[i]);
  }
  return out;
}

int LogView::lineHeight() const {
  return fontMetrics().height();
}

void LogView::updateScrollBars() {
  // At least one line counts as visible, however low the viewport. With 100 lines and 20 visible
  // the range is 0 to 80, which puts the last line at the bottom.
  const int visible = std::max(1, (viewport()->height() - 2 * kMargin) / lineHeight());
  const size_t count = lines_.size();
  const int maxFirst = count > static_cast<size_t>(visible)
                           ? static_cast<int>(count - static_cast<size_t>(visible))
                           : 0;
  verticalScrollBar()->setRange(0, maxFirst);
  verticalScrollBar()->setPageStep(visible);
  verticalScrollBar()->setSingleStep(1);
  const int width = viewport()->width() - 2 * kMargin;
  horizontalScrollBar()->setRange(0, std::max(0, widestPixels_ - width));
  horizontalScrollBar()->setPageStep(std::max(1, width));
  horizontalScrollBar()->setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
}

void LogView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Text));
  const int height = lineHeight();
  const int ascent = fontMetrics().ascent();
  // Scrolling right moves the text left: at value 30 it starts at 2 - 30 = -28.
  const int x = kMargin - horizontalScrollBar()->value();
  int y = kMargin;
  bool widened = false;
  for (size_t i = static_cast<size_t>(verticalScrollBar()->value());
       i < lines_.size() && y < viewport()->height(); ++i, y += height) {
    const QString text = shownText(lines_[i]);
    const int w = fontMetrics().horizontalAdvance(text);
    if (w > widestPixels_) {
      widestPixels_ = w;
      widened = true;
    }
    painter.drawText(x, y + ascent, text);
  }
  if (widened) updateScrollBars();
}

void LogView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBars();
}

void LogView::keyPressEvent(QKeyEvent* event) {
  // The view has no selection, so both shortcuts copy the whole log.
  if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
    QApplication::clipboard()->setText(text());
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

}  // namespace quorvin
