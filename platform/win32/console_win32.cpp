#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

#include "platform/console.h"
#include "platform/system_text.h"
#include "platform/win32/wide.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace quorvin::platform {
namespace {

HANDLE handleOf(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

FILE* fileOf(StandardStream stream) {
  return stream == StandardStream::kOutput ? stdout : stderr;
}

// GetConsoleMode fails for files and pipes, so its success is the test for a real console. A
// process without standard handles gets null here.
bool consoleMode(HANDLE h, DWORD* mode) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, mode) != 0;
}

// How many bytes the UTF-8 sequence that starts with lead takes (1 for a
// byte that starts none).
size_t sequenceLength(unsigned char lead) {
  // C0, C1 and F5 to FF never start valid UTF-8, and continuation bytes start nothing, so they
  // count as 1.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// text in the system code page, each character it lacks as \u{XXXX} and
// each byte that is no UTF-8 as \x{XX}.
std::string systemBytes(std::string_view text) {
  // The whole text is tried first; only when that fails is it converted piece by piece, so one
  // missing character does not turn the others into escapes.
  std::string out;
  if (toSystemCodePage(text, &out)) return out;
  out.clear();
  for (size_t i = 0; i < text.size();) {
    const size_t n = std::min(sequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
    const std::string_view piece = text.substr(i, n);
    std::string bytes;
    std::wstring wide;
    char escape[16];
    if (toSystemCodePage(piece, &bytes)) {
      out += bytes;
    } else if (win32::toWide(piece, &wide) && !wide.empty()) {
      uint32_t cp = static_cast<uint16_t>(wide[0]);
      // Two units are a surrogate pair: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600 in hex.
      if (wide.size() == 2) cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[1] - 0xDC00);
      std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(cp));
      out += escape;
    } else {
      std::snprintf(escape, sizeof escape, "\\x{%02X}", static_cast<unsigned char>(text[i]));
      out += escape;
      // Only one byte is skipped, because the bytes after a bad lead may begin a valid character.
      i += 1;
      continue;
    }
    i += n;
  }
  return out;
}

// std::cout and std::cerr on Windows: what they are given goes out through
// writeText, a character that the end of the buffer cuts waiting for the rest.
class TextStreamBuffer : public std::streambuf {
 public:
  explicit TextStreamBuffer(StandardStream stream) : stream_(stream) {
    setp(buffer_, buffer_ + sizeof buffer_);
  }

 protected:
  // Draining leaves at most three bytes in the buffer, so there is room for c. When it fails, c is
  // not stored and the stream sees end of file.
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (c != traits_type::eof()) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override { return drain() && std::fflush(fileOf(stream_)) == 0 ? 0 : -1; }

 private:
  bool drain() {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    size_t keep = 0;
    // Looks back over continuation bytes for the last lead. A buffer ending in E2 82 keeps both,
    // since E2 needs three bytes; ending in E2 82 AC it keeps none.
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
      const auto c = static_cast<unsigned char>(buffer_[n - back]);
      if ((c & 0xC0) == 0x80) continue;
      if (sequenceLength(c) > back) keep = back;
      break;
    }
    const bool written = writeText(stream_, std::string_view(buffer_, n - keep));
    std::memmove(buffer_, buffer_ + n - keep, keep);
    // setp puts the write position back at the start, so pbump must step over the kept bytes. This
    // happens even after a failed write, whose text is not tried again.
    setp(buffer_, buffer_ + sizeof buffer_);
    pbump(static_cast<int>(keep));
    return written;
  }

  StandardStream stream_;
  char buffer_[4096];
};

}  // namespace

bool isTerminal(StandardStream stream) {
  HANDLE h = handleOf(stream);
  DWORD mode = 0;
  if (!consoleMode(h, &mode)) return false;
  // Asking also changes the console: escape sequence handling is switched on if it was off, and a
  // console that refuses it counts as no terminal.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool isOrdinaryFile(StandardStream stream) {
  return GetFileType(handleOf(stream)) == FILE_TYPE_DISK;
}

bool writeText(StandardStream stream, std::string_view text, TextBytes bytes) {
  if (text.empty()) return true;
  FILE* file = fileOf(stream);
  HANDLE h = handleOf(stream);
  DWORD mode = 0;
  if (consoleMode(h, &mode)) {
    // WriteConsoleW bypasses the C stream, so text still buffered there must go first to keep the
    // order.
    if (std::fflush(file) != 0) return false;
    std::wstring wide;
    if (!win32::toWide(text, &wide)) {
      // Shown all the same, what is no UTF-8 as U+FFFD.
      const int n =
          MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
      wide.assign(static_cast<size_t>(n > 0 ? n : 0), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    }
    for (size_t at = 0; at < wide.size();) {
      // The console may take less than it is offered, so the loop advances by what was written.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192));
      DWORD written = 0;
      if (!WriteConsoleW(h, wide.data() + at, chunk, &written, nullptr) || written == 0) {
        // Console calls do not set errno, so it is set here for callers that read it as after a
        // failed fwrite.
        errno = EIO;
        return false;
      }
      at += written;
    }
    return true;
  }
  const std::string out = bytes == TextBytes::kUtf8 ? std::string(text) : systemBytes(text);
  return std::fwrite(out.data(), 1, out.size(), file) == out.size();
}

void useTextStreams() {
  // Never destroyed: the streams are flushed once more as the program ends.
  static TextStreamBuffer* output = new TextStreamBuffer(StandardStream::kOutput);
  static TextStreamBuffer* error = new TextStreamBuffer(StandardStream::kError);
  std::cout.rdbuf(output);
  std::cerr.rdbuf(error);
}

}  // namespace quorvin::platform
