#pragma once
// Label19: a label that reports clicks and pointer movement over it.

#include <QMouseEvent>
#include <functional>

#include "ui/text_label.h"

namespace quorvin {

class LinkLabel : public TextLabel {
 public:
  explicit LinkLabel(const QString& text, QWidget* parent = nullptr) : TextLabel(text, parent) {
    setMouseTracking(true);
  }

  std::function<void()> onClick;
  std::function<void()> onMouseMove;

 protected:
  // Acts on release inside the label, so dragging off cancels the click.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onClick)
      onClick();
    event->accept();
  }
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (onMouseMove) onMouseMove();
    event->accept();
  }
};

}  // namespace quorvin
