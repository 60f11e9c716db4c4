#include "form/folder_list.h"

#include "engine/io_error.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace quorvin::form {
namespace {

namespace pf = platform;

// Paths compare as the file system compares names: without regard to
// letter case on Windows, exactly elsewhere.
std::string nameKey(std::string_view path) {
  std::string key(path);
#ifdef _WIN32
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
  return key;
}

// The path's folders from the root down: "/", "/home", "/home/user".
std::vector<std::string> ancestry(const std::string& folder) {
  std::vector<std::string> chain;
  std::string path = folder;
  while (!path.empty()) {
    chain.push_back(path);
    const std::string parent(pf::parentFolder(path));
    if (parent == path || parent.empty()) break;
    path = parent;
  }
  return {chain.rbegin(), chain.rend()};
}

bool contains(const std::string& drive, const std::string& folder) {
  if (drive.empty() || folder.size() < drive.size()) return false;
  if (nameKey(folder.substr(0, drive.size())) != nameKey(drive)) return false;
  return folder.size() == drive.size() || drive.back() == pf::kSeparator ||
         folder[drive.size()] == pf::kSeparator;
}

}  // namespace

FolderListModel::FolderListModel() {
  pf::fs().currentFolder(&folder_);
  rebuild();
}

bool FolderListModel::setCurrentFolder(const std::string& path) {
  if (path.empty() || nameKey(path) == nameKey(folder_)) return false;
  if (const int code = pf::fs().setCurrentFolder(path); code != 0) throw IoError(code, path);
  std::string now;
  if (const int code = pf::fs().currentFolder(&now); code != 0) throw IoError(code);
  folder_ = now;
  rebuild();
  return true;
}

void FolderListModel::rebuild() {
  items_.clear();
  const std::vector<std::string> chain = ancestry(folder_);
  for (size_t i = 0; i < chain.size(); ++i) {
    const std::string name = i == 0 ? chain[i] : std::string(pf::baseName(chain[i]));
    items_.push_back({chain[i], name, static_cast<int>(i), true});
  }
  current_ = items_.empty() ? 0 : items_.size() - 1;
  std::vector<pf::FolderEntry> entries;
  if (pf::fs().listFolder(pf::joinPath(folder_, "*"), pf::attr::kDirectory, &entries) != 0) return;
  for (const pf::FolderEntry& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    if ((e.attributes & pf::attr::kDirectory) == 0) continue;
    items_.push_back(
        {pf::joinPath(folder_, e.name), e.name, static_cast<int>(chain.size()), false});
  }
}

std::string driveOf(const std::vector<std::string>& drives, const std::string& folder) {
  std::string best;
  for (const std::string& d : drives)
    if (d.size() > best.size() && contains(d, folder)) best = d;
  return best;
}

}  // namespace quorvin::form
