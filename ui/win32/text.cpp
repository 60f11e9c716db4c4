#include "ui/win32/text.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace quorvin::win32 {
namespace {

std::wstring widen(UINT codePage, const std::string& bytes) {
  if (bytes.empty()) return {};
  const int n =
      MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

std::string narrow(UINT codePage, const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace

// The engine spells names in UTF-8 as the file layer does, which keeps
// every name Windows can hold; bytes that are no UTF-8 show as U+FFFD.
std::wstring fromEngine(const std::string& bytes) {
  std::wstring text;
  return platform::win32::toWide(bytes, &text) ? text : widen(CP_UTF8, bytes);
}

std::string toEngine(const std::wstring& text) {
  return platform::win32::fromWide(text);
}

std::wstring fromUtf8(const std::string& utf8) {
  return widen(CP_UTF8, utf8);
}

std::string toUtf8(const std::wstring& text) {
  return narrow(CP_UTF8, text);
}

}  // namespace quorvin::win32
