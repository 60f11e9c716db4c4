#include "platform/win32/claims.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/win32/handle_io.h"
#include "platform/win32/wide.h"

namespace quorvin::platform::win32 {
namespace {

using Key = std::pair<uint64_t, uint64_t>;  // volume, index

// A claim is a named semaphore of one count, taken: no handle on the file
// itself is kept, so that nothing stands in the way of replacing it or
// deleting its last name. It is no thread's, so that any thread may let go
// of it. A process that dies takes its handle with it, and the object goes
// with the last handle.
std::wstring claimName(const Key& key, bool global) {
  auto hex = [](uint64_t value) {
    std::wstring digits(16, L'0');
    for (int i = 15; i >= 0; --i, value >>= 4) digits[i] = L"0123456789abcdef"[value & 15];
    return digits;
  };
  return std::wstring(global ? L"Global" : L"Local") + L"\\quorvin-claim-" + hex(key.first) + L"-" +
         hex(key.second);
}

// The semaphore of the claim on key, open; nullptr with *rc set when
// there is none to be had.
HANDLE openClaim(const Key& key, int* rc) {
  // Global reaches the runs of every session; a system that refuses it
  // still keeps the runs of one session apart.
  for (bool global : {true, false}) {
    const std::wstring name = claimName(key, global);
    HANDLE h = CreateSemaphoreW(nullptr, 1, 1, name.c_str());
    if (h) return h;
    *rc = lastError();
    if (*rc != ERROR_ACCESS_DENIED) continue;
    // Denied to a semaphore that another user made, and holds while it
    // lives; a namespace that takes no new name is passed by.
    HANDLE other = OpenSemaphoreW(SYNCHRONIZE, FALSE, name.c_str());
    if (other || GetLastError() == ERROR_ACCESS_DENIED) {
      if (other) CloseHandle(other);
      *rc = err::kSharingViolation;
      return nullptr;
    }
  }
  return nullptr;
}

// The claims this process holds, so that its own never conflict.
class ClaimTable {
 public:
  static ClaimTable& instance() {
    static ClaimTable* table = new ClaimTable;  // usable during static destruction
    return *table;
  }

  int claim(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(key);
    if (it != held_.end()) {
      ++it->second.count;
      return err::kSuccess;
    }
    int rc = err::kSuccess;
    HANDLE h = openClaim(key, &rc);
    if (!h) return rc;
    const DWORD waited = WaitForSingleObject(h, 0);
    if (waited != WAIT_OBJECT_0) {
      CloseHandle(h);
      return waited == WAIT_TIMEOUT ? err::kSharingViolation : lastError();
    }
    held_.emplace(key, Held{h, 1});
    return err::kSuccess;
  }

  void release(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(key);
    if (it == held_.end() || --it->second.count > 0) return;
    ReleaseSemaphore(it->second.semaphore, 1, nullptr);
    CloseHandle(it->second.semaphore);
    held_.erase(it);
  }

 private:
  struct Held {
    HANDLE semaphore;
    int count;
  };
  std::mutex mutex_;
  std::map<Key, Held> held_;
};

class Win32Claim : public FileClaim {
 public:
  explicit Win32Claim(Key key) : key_(key) {}
  ~Win32Claim() override { ClaimTable::instance().release(key_); }

 private:
  Key key_;
};

}  // namespace

int claimFile(HANDLE handle, std::unique_ptr<FileClaim>* out) {
  out->reset();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return lastError();
  const FileStamp stamp = stampOf(info);
  const Key key{stamp.volume, stamp.index};
  if (int rc = ClaimTable::instance().claim(key)) return rc;
  *out = std::make_unique<Win32Claim>(key);
  return err::kSuccess;
}

}  // namespace quorvin::platform::win32
