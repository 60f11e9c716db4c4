#pragma once
// A label of the table: sized to its text, its first baseline where the
// designed face had it (form::labelBaseline), whatever the line of the face
// that stands in, so that it does not sink onto what lies below it.

#include <QLabel>
#include <QPaintEvent>

namespace quorvin {

class TextLabel : public QLabel {
 public:
  explicit TextLabel(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent) {}

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorvin
