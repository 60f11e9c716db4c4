#include "platform/file_system.h"

#include <algorithm>
#include <atomic>

namespace quorvin::platform {
namespace {
std::atomic<FileSystem*> replacement{nullptr};
}  // namespace

FileSystem& fs() {
  FileSystem* r = replacement.load(std::memory_order_acquire);
  return r ? *r : nativeFileSystem();
}

void setFileSystem(FileSystem* r) {
  replacement.store(r, std::memory_order_release);
}

void sortListing(std::vector<FolderEntry>* entries) {
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
}

}  // namespace quorvin::platform
