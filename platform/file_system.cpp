#include "platform/file_system.h"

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

}  // namespace quorvin::platform
