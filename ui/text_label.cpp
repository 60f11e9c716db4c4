#include "ui/text_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "form/layout.h"

namespace quorvin {
namespace {

int baselineOf(const QFont& font) {
  const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontMetrics(font).height();
  return form::labelBaseline(pixels);
}

}  // namespace

QSize TextLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  const QStringList lines = text().split(QLatin1Char('\n'));
  int width = 0;
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  const int height = baselineOf(font()) + metrics.descent() +
                     static_cast<int>(lines.size() - 1) * metrics.lineSpacing();
  return {width, height};
}

void TextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(foregroundRole()));
  const int spacing = QFontMetrics(font()).lineSpacing();
  int baseline = baselineOf(font());
  for (const QString& line : text().split(QLatin1Char('\n'))) {
    painter.drawText(0, baseline, line);
    baseline += spacing;
  }
}

}  // namespace quorvin
