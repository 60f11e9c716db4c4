/*
 * Builds the list from the process's current folder: the chain of its parents, turned root first,
 * then its subfolders one level deeper. Entering a folder changes the process's folder, reads it
 * back and rebuilds all items, so references into the old items do not outlive it. Drive matching
 * is separate and works on paths alone.
 */
#include "form/folder_list.h"

#include "engine/io_error.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace quorvin::form {
namespace {

namespace pf = platform;

// The path's folders from the root down: "/", "/home", "/home/user".
std::vector<std::string> ancestry(const std::string& folder) {
  std::vector<std::string> chain;
  std::string path = folder;
  while (!path.empty()) {
    chain.push_back(path);
    const std::string parent(pf::parentFolder(path));
    // A root may be its own parent or have none; either ends the climb.
    if (parent == path || parent.empty()) break;
    path = parent;
  }
  return {chain.rbegin(), chain.rend()};
}

bool contains(const std::string& drive, const std::string& folder) {
  if (drive.empty() || folder.size() < drive.size()) return false;
  if (pf::fileNameKey(folder.substr(0, drive.size())) != pf::fileNameKey(drive)) return false;
  // The match must end at a folder boundary, so "/mnt/a" does not contain "/mnt/ab"; a drive that
  // ends in a separator already has one.
  return folder.size() == drive.size() || drive.back() == pf::kSeparator ||
         folder[drive.size()] == pf::kSeparator;
}

}  // namespace

FolderListModel::FolderListModel() {
  pf::fs().currentFolder(&folder_);
  rebuild();
}

bool FolderListModel::setCurrentFolder(const std::string& path) {
  if (path.empty() || pf::fileNameKey(path) == pf::fileNameKey(folder_)) return false;
  if (const int code = pf::fs().setCurrentFolder(path); code != 0) throw IoError(code, path);
  std::string now;
  if (const int code = pf::fs().currentFolder(&now); code != 0) throw IoError(code);
  // Set only after both system calls succeed, so a throw leaves folder_ and the items as they
  // were.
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
  // Taken before the subfolders are appended, while the last item is still the current folder.
  current_ = items_.empty() ? 0 : items_.size() - 1;
  std::vector<pf::FolderEntry> entries;
  // When the listing fails, the path's own items stay and no subfolders are shown.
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
