#include <windows.h>

#include <algorithm>

#include "platform/file_system.h"

namespace quorvin::platform {
namespace {

// A standard stream: the process owns the handle, so close leaves it open.
class StandardStream : public File {
 public:
  explicit StandardStream(DWORD which) : which_(which) {}

  int read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    HANDLE h = GetStdHandle(which_);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return err::kInvalidHandle;
    DWORD read = 0;
    if (!ReadFile(h, buf, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &read, nullptr)) {
      // The writing end of a pipe went away: that is the end of the input.
      if (GetLastError() == ERROR_BROKEN_PIPE) return err::kSuccess;
      return static_cast<int>(GetLastError());
    }
    *got = read;
    return err::kSuccess;
  }

  int write(const char* buf, size_t n) override {
    HANDLE h = GetStdHandle(which_);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return err::kInvalidHandle;
    while (n > 0) {
      DWORD written = 0;
      if (!WriteFile(h, buf, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &written, nullptr))
        return static_cast<int>(GetLastError());
      if (written == 0) return err::kWriteFault;
      buf += written;
      n -= written;
    }
    return err::kSuccess;
  }

  int size(int64_t* out) override {
    HANDLE h = GetStdHandle(which_);
    LARGE_INTEGER size;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) return err::kInvalidHandle;
    *out = size.QuadPart;
    return err::kSuccess;
  }

  int close() override { return err::kSuccess; }

  // Only a file has a place to read from; a pipe or console has none.
  int position(int64_t* out) override {
    HANDLE h = GetStdHandle(which_);
    LARGE_INTEGER zero{}, at{};
    if (GetFileType(h) != FILE_TYPE_DISK) return err::kNotSupported;
    if (!SetFilePointerEx(h, zero, &at, FILE_CURRENT)) return static_cast<int>(GetLastError());
    *out = at.QuadPart;
    return err::kSuccess;
  }

  int seek(int64_t offset) override {
    HANDLE h = GetStdHandle(which_);
    if (GetFileType(h) != FILE_TYPE_DISK) return err::kNotSupported;
    if (offset < 0) return err::kInvalidParameter;
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) ? err::kSuccess
                                                        : static_cast<int>(GetLastError());
  }

 private:
  DWORD which_;
};

}  // namespace

std::unique_ptr<File> standardInput() {
  return std::make_unique<StandardStream>(STD_INPUT_HANDLE);
}
std::unique_ptr<File> standardOutput() {
  return std::make_unique<StandardStream>(STD_OUTPUT_HANDLE);
}

// WriteFile already fails on such a pipe; nothing ends the process.
void reportBrokenPipes() {}

}  // namespace quorvin::platform
