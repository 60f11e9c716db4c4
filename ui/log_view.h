#pragma once
// RichEdit1, the run's log: a read-only view of byte lines, the latest at
// the top. Lines are kept as bytes and converted only when painted, and a
// line goes in at the top in constant time, so a log of a million lines fills
// as fast as an empty one.

#include <QAbstractScrollArea>
#include <cstddef>
#include <deque>
#include <string>

namespace quorvin {

class LogView : public QAbstractScrollArea {
 public:
  // The most lines the log takes; one more fails.
  static constexpr size_t kCapacity = size_t{1} << 20;

  explicit LogView(QWidget* parent = nullptr);

  // Inserts a line before the first one. Throws std::runtime_error
  // "RichEdit line insertion error" when the log is full.
  void insertLine(const std::string& line);
  // Removes every line.
  void clear();

  size_t lineCount() const { return lines_.size(); }
  // Line i from the top, as stored.
  const std::string& line(size_t i) const { return lines_[i]; }
  // Every line from the top, joined with "\n", as displayed text.
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void updateScrollBars();
  int lineHeight() const;

  std::deque<std::string> lines_;
  size_t widestBytes_ = 0;  // byte length of the longest line measured so far
  int widestPixels_ = 0;    // widest line measured, in pixels
};

}  // namespace quorvin
