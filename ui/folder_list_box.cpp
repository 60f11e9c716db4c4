#include "ui/folder_list_box.h"

#include <QKeyEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <vector>

#include "engine/io_error.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace quorvin {
namespace {

constexpr int kFolderRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kIndentPerLevel = 12;
constexpr int kItemHeight = 16;

QString display(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QByteArray bytesOf(const std::string& s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// The path's folders from the root down: "/", "/home", "/home/user".
std::vector<std::string> ancestry(const std::string& folder) {
  std::vector<std::string> chain;
  std::string path = folder;
  while (!path.empty()) {
    chain.push_back(path);
    const std::string parent(platform::parentFolder(path));
    if (parent == path || parent.empty()) break;
    path = parent;
  }
  return {chain.rbegin(), chain.rend()};
}

// Draws each item indented by its depth in the path.
class IndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem indented(option);
    indented.rect.adjust(index.data(kLevelRole).toInt() * kIndentPerLevel, 0, 0, 0);
    QStyledItemDelegate::paint(painter, indented, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += index.data(kLevelRole).toInt() * kIndentPerLevel;
    size.setHeight(kItemHeight);
    return size;
  }
};

}  // namespace

FolderListBox::FolderListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new IndentDelegate(this));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  platform::fs().currentFolder(&folder_);
  connect(this, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { enter(item); });
  rebuild();
}

std::string FolderListBox::itemFolder(const QListWidgetItem* item) {
  const QByteArray bytes = item->data(kFolderRole).toByteArray();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void FolderListBox::setCurrentFolder(const std::string& path) {
  if (path.empty() || path == folder_) return;
  if (const int code = platform::fs().setCurrentFolder(path); code != 0) throw IoError(code, path);
  std::string now;
  if (const int code = platform::fs().currentFolder(&now); code != 0) throw IoError(code);
  folder_ = now;
  rebuild();
  emit folderChanged();
}

void FolderListBox::enter(const QListWidgetItem* item) {
  if (item == nullptr) return;
  try {
    setCurrentFolder(itemFolder(item));
  } catch (...) {
    if (onError) onError(std::current_exception());
  }
}

void FolderListBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    enter(currentItem());
    return;
  }
  QListWidget::keyPressEvent(event);
}

void FolderListBox::rebuild() {
  clear();
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const std::vector<std::string> chain = ancestry(folder_);
  auto add = [this](const std::string& path, const QString& text, int level, const QIcon& icon) {
    auto* item = new QListWidgetItem(icon, text, this);
    item->setData(kFolderRole, bytesOf(path));
    item->setData(kLevelRole, level);
    return item;
  };
  QListWidgetItem* current = nullptr;
  for (size_t i = 0; i < chain.size(); ++i) {
    const std::string name = i == 0 ? chain[i] : std::string(platform::baseName(chain[i]));
    current = add(chain[i], display(name), static_cast<int>(i), open);
  }
  std::vector<platform::FolderEntry> entries;
  if (platform::fs().listFolder(platform::joinPath(folder_, "*"), platform::attr::kDirectory,
                                &entries) == 0) {
    for (const platform::FolderEntry& e : entries) {
      if (e.name == "." || e.name == "..") continue;
      if ((e.attributes & platform::attr::kDirectory) == 0) continue;
      add(platform::joinPath(folder_, e.name), display(e.name), static_cast<int>(chain.size()),
          closed);
    }
  }
  setCurrentItem(current);
}

}  // namespace quorvin
