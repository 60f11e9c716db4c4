#include "platform/win32/handle_io.h"

#include <algorithm>

#include "platform/win32/claims.h"
#include "platform/win32/wide.h"

namespace quorvin::platform::win32 {
namespace {

class HandleFile : public File {
 public:
  HandleFile(HANDLE handle, bool throughLink) : handle_(handle), throughLink_(throughLink) {}
  ~HandleFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  int read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (handle_ == INVALID_HANDLE_VALUE) return err::kInvalidHandle;
    // ReadFile counts in 32 bits; without the cap, a request of 4 GiB would be cut to 0 and look
    // like the end of the file. Callers may get less than n and must go by *got.
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(handle_, buf, want, &read, nullptr)) return lastError();
    *got = read;
    return err::kSuccess;
  }

  int write(const char* buf, size_t n) override {
    if (handle_ == INVALID_HANDLE_VALUE) return err::kInvalidHandle;
    // Repeats until everything is taken, so 3 GiB goes out in at least three calls. After an
    // error, part of the data may already be written.
    while (n > 0) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(handle_, buf, chunk, &written, nullptr)) return lastError();
      // Without this check the loop would never end, as n would not shrink.
      if (written == 0) return err::kDiskFull;  // nothing taken, nothing said
      buf += written;
      n -= written;
    }
    return err::kSuccess;
  }

  int size(int64_t* out) override {
    if (handle_ == INVALID_HANDLE_VALUE) return err::kInvalidHandle;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) return lastError();
    *out = size.QuadPart;
    return err::kSuccess;
  }

  int position(int64_t* out) override {
    if (handle_ == INVALID_HANDLE_VALUE) return err::kInvalidHandle;
    LARGE_INTEGER zero{}, at{};
    // Moving by zero from the current position changes nothing and reports where it is.
    if (!SetFilePointerEx(handle_, zero, &at, FILE_CURRENT)) return lastError();
    *out = at.QuadPart;
    return err::kSuccess;
  }

  int seek(int64_t offset) override {
    if (handle_ == INVALID_HANDLE_VALUE) return err::kInvalidHandle;
    if (offset < 0) return err::kInvalidParameter;
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) ? err::kSuccess : lastError();
  }

  int sync() override {
    if (handle_ == INVALID_HANDLE_VALUE) return err::kInvalidHandle;
    return FlushFileBuffers(handle_) ? err::kSuccess : lastError();
  }

  int info(FileInfo* out) override {
    if (handle_ == INVALID_HANDLE_VALUE) return err::kInvalidHandle;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_, &info)) return lastError();
    *out = FileInfo{};
    out->attributes = info.dwFileAttributes | (throughLink_ ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    out->regular = !(out->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                        FILE_ATTRIBUTE_DEVICE));
    out->stamp = stampOf(info);
    out->links = info.nNumberOfLinks;
    return err::kSuccess;
  }

  int claim(std::unique_ptr<FileClaim>* out) override {
    out->reset();
    if (handle_ == INVALID_HANDLE_VALUE) return err::kInvalidHandle;
    return claimFile(handle_, out);
  }

  int close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return err::kInvalidHandle;
    HANDLE h = handle_;
    // Cleared before closing, so that even a failed CloseHandle is not repeated by the destructor,
    // when the value might already belong to another object.
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) ? err::kSuccess : lastError();
  }

 private:
  HANDLE handle_;
  bool throughLink_;
};

}  // namespace

FileStamp stampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  stamp.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  stamp.written = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                       info.ftLastWriteTime.dwLowDateTime);
  stamp.volume = info.dwVolumeSerialNumber;
  // The index tells files apart only within one volume, so it has to be compared together with the
  // volume number.
  stamp.index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return stamp;
}

std::unique_ptr<File> fileOverHandle(HANDLE handle, bool throughLink) {
  return std::make_unique<HandleFile>(handle, throughLink);
}

}  // namespace quorvin::platform::win32
