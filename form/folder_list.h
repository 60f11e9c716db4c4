#pragma once
// DirectoryListBox1's content without a toolkit: the current path from its
// root down, one item per folder, then the subfolders of the current folder.
// Its folder is always the process's current folder: entering one changes
// the current folder and reads it back from the system.

#include <cstddef>
#include <string>
#include <vector>

namespace quorvin::form {

// How far each level of the path is indented in the list, in pixels.
inline constexpr int kFolderIndent = 12;

struct FolderItem {
  std::string path;   // the engine's bytes
  std::string name;   // what the list shows: the root whole, else the last name
  int level = 0;      // indentation: 0 for the root
  bool open = false;  // on the current path (an open folder), or a subfolder
};

class FolderListModel {
 public:
  // Starts at the process's current folder.
  FolderListModel();

  // The folder shown, as the system reports the current folder.
  const std::string& currentFolder() const { return folder_; }
  // Enters path. An empty path, or the folder already shown, changes nothing
  // and returns false. Throws IoError (with the system's code) when the
  // folder cannot be entered; the list then keeps its folder.
  bool setCurrentFolder(const std::string& path);

  const std::vector<FolderItem>& items() const { return items_; }
  // The item of the current folder.
  size_t currentItem() const { return current_; }

 private:
  void rebuild();

  std::string folder_;
  std::vector<FolderItem> items_;
  size_t current_ = 0;
};

// The drive a folder is on: the longest of drives that contains it (names
// compared as the file system does), or "" when none does.
std::string driveOf(const std::vector<std::string>& drives, const std::string& folder);

}  // namespace quorvin::form
