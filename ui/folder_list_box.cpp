/*
 * Shows folders as indented rows and passes the user's choices to the form. show rebuilds the rows
 * from a folder model and stores each path and level as item data; the delegate reads the level,
 * itemFolder the path. Double click and Enter send only a row number, so rows must keep the
 * model's order.
 */
#include "ui/folder_list_box.h"

#include <QKeyEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include "form/form1.h"
#include "ui/shown_text.h"

namespace quorvin {
namespace {

constexpr int kFolderRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;

// Draws each item indented by its depth in the path.
class IndentDelegate : public QStyledItemDelegate {
 public:
  IndentDelegate(int itemHeight, QObject* parent)
      : QStyledItemDelegate(parent), itemHeight_(itemHeight) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem indented(option);
    // Only the left edge moves: a level 2 row starts two kFolderIndent steps in and keeps its
    // right edge.
    indented.rect.adjust(index.data(kLevelRole).toInt() * form::kFolderIndent, 0, 0, 0);
    QStyledItemDelegate::paint(painter, indented, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Widened by what paint shifts, so that the horizontal scroll range covers deep rows.
    size.rwidth() += index.data(kLevelRole).toInt() * form::kFolderIndent;
    size.setHeight(itemHeight_);
    return size;
  }

 private:
  int itemHeight_;
};

}  // namespace

FolderListBox::FolderListBox(TForm1& form, int itemHeight, QWidget* parent)
    : QListWidget(parent), form_(form) {
  setItemDelegate(new IndentDelegate(itemHeight, this));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(this, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { form_.folderActivated(static_cast<size_t>(row(item))); });
}

const std::string& FolderListBox::currentFolder() const {
  return form_.folderList().currentFolder();
}

void FolderListBox::setCurrentFolder(const std::string& path) {
  form_.setFolder(path);
}

std::string FolderListBox::itemFolder(const QListWidgetItem* item) {
  const QByteArray bytes = item->data(kFolderRole).toByteArray();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Enter is consumed here even with no current row; other keys keep the list's usual handling.
void FolderListBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (currentRow() >= 0) form_.folderActivated(static_cast<size_t>(currentRow()));
    return;
  }
  QListWidget::keyPressEvent(event);
}

void FolderListBox::show(const form::FolderListModel& folders) {
  clear();
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  for (const form::FolderItem& f : folders.items()) {
    auto* item = new QListWidgetItem(f.open ? open : closed, shownText(f.name), this);
    // QByteArray copies the bytes, so the item does not depend on the model's lifetime.
    item->setData(kFolderRole, QByteArray(f.path.data(), static_cast<qsizetype>(f.path.size())));
    item->setData(kLevelRole, f.level);
  }
  // An index at or past the end, such as 0 in an empty list, selects nothing.
  if (folders.currentItem() < folders.items().size())
    setCurrentRow(static_cast<int>(folders.currentItem()));
}

}  // namespace quorvin
