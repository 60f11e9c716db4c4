/*
 * Paints each picture with QPainter onto a transparent pixmap, so no image files are loaded. The
 * tick takes an origin and a scale, which lets one shape serve the button glyphs and the icon
 * alike. As QPixmap needs a QGuiApplication, these functions can be called only once the
 * application object exists; each call paints afresh.
 */
#include "ui/pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace quorvin::pictures {
namespace {

const QColor kGreen(0, 128, 0);
const QColor kLightGreen(0, 192, 0);
const QColor kTeal(0, 128, 128);

// A new QPixmap has undefined pixels, so it is cleared before anything is painted on it.
QPixmap blank(int w, int h) {
  QPixmap pixmap(w, h);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

void drawTick(QPainter& p, QPointF origin, qreal scale, const QColor& colour) {
  QPainterPath path;
  path.moveTo(origin + QPointF(1, 9) * scale);
  path.lineTo(origin + QPointF(6, 14) * scale);
  path.lineTo(origin + QPointF(16, 3) * scale);
  p.setPen(QPen(colour, 3 * scale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
}

// The base of the triangle is centred on back: tip (15.5, 11), back (15, 7) and side (2.5, 0) give
// base corners (17.5, 7) and (12.5, 7).
void drawArrowHead(QPainter& p, QPointF tip, QPointF back, QPointF side) {
  QPolygonF head;
  head << tip << back + side << back - side;
  p.setPen(Qt::NoPen);
  p.setBrush(kGreen);
  p.drawPolygon(head);
}

QPixmap drawIcon(int size) {
  QPixmap pixmap = blank(size, size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Coordinates are on a 32-unit grid: at 16 pixels s is 0.5, so the page is 10 wide and 13.5
  // high.
  const qreal s = size / 32.0;
  // The page.
  p.setPen(QPen(QColor(0, 0, 0), 1 * s));
  p.setBrush(QColor(255, 255, 255));
  p.drawRect(QRectF(5 * s, 2 * s, 20 * s, 27 * s));
  // Its lines: loose on top, closed up below.
  p.setPen(QPen(kTeal, 2 * s, Qt::SolidLine, Qt::FlatCap));
  const qreal loose[][2] = {{8, 11}, {14, 16}, {19, 22}};
  for (const auto& seg : loose) p.drawLine(QPointF(seg[0] * s, 7 * s), QPointF(seg[1] * s, 7 * s));
  for (qreal y : {12.0, 16.0, 20.0}) p.drawLine(QPointF(8 * s, y * s), QPointF(21 * s, y * s));
  drawTick(p, QPointF(14 * s, 16 * s), s, kGreen);
  return pixmap;
}

}  // namespace

QPixmap tick() {
  QPixmap pixmap = blank(18, 18);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  drawTick(p, QPointF(0, 0), 1.0, kGreen);
  return pixmap;
}

QPixmap circularArrows() {
  QPixmap pixmap = blank(18, 18);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF circle(3, 3, 12, 12);
  p.setPen(QPen(kGreen, 2, Qt::SolidLine, Qt::FlatCap));
  // Qt's angles are in 1/16 degree, counter-clockwise from three o'clock.
  p.drawArc(circle, 20 * 16, 140 * 16);
  // The arcs cover 20 to 160 and 200 to 340 degrees, leaving gaps of 40 degrees at the sides for
  // the arrow heads.
  p.drawArc(circle, 200 * 16, 140 * 16);
  drawArrowHead(p, QPointF(15.5, 11), QPointF(15, 7), QPointF(2.5, 0));
  drawArrowHead(p, QPointF(2.5, 7), QPointF(3, 11), QPointF(2.5, 0));
  return pixmap;
}

QPixmap doubleTick() {
  QPixmap pixmap = blank(18, 19);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  drawTick(p, QPointF(-1, -2), 0.8, kLightGreen);
  // The lowest point is 4 + 14 * 0.9 = 16.6; half the 2.7 pen brings it to 17.95, inside the
  // height of 19.
  drawTick(p, QPointF(2, 4), 0.9, kGreen);
  return pixmap;
}

QIcon programIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(drawIcon(size));
  return icon;
}

QPixmap studioLogo() {
  QPixmap pixmap = blank(50, 50);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // A teal ring with a fuchsia spark: the "O" of Ostrevel.
  p.setPen(QPen(kTeal, 7));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(6, 4, 34, 34));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 0, 255));
  QPolygonF spark;
  spark << QPointF(38, 2) << QPointF(41, 9) << QPointF(48, 12) << QPointF(41, 15) << QPointF(38, 22)
        << QPointF(35, 15) << QPointF(28, 12) << QPointF(35, 9);
  p.drawPolygon(spark);
  return pixmap;
}

}  // namespace quorvin::pictures
