/*
 * Converts text between UTF-8 and the system's ANSI code page, with UTF-16 as the step between.
 * Both directions empty the output first and return false for text they cannot convert, leaving
 * the output empty.
 */
#include <windows.h>

#include "platform/system_text.h"
#include "platform/win32/wide.h"

namespace quorvin::platform {

bool toSystemCodePage(std::string_view text, std::string* out) {
  out->clear();
  std::wstring wide;
  if (!win32::toWide(text, &wide)) return false;
  // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
  if (wide.empty()) return true;
  const UINT codePage = GetACP();
  const int units = static_cast<int>(wide.size());
  // Set by the system when a character has no match and a default one takes its place. For UTF-8
  // the call accepts only a null pointer here.
  BOOL defaulted = FALSE;
  const bool utf8 = codePage == CP_UTF8;
  // Some code pages take no flags; the round trip below catches a best fit.
  DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(codePage, flags, wide.data(), units, nullptr, 0, nullptr,
                              utf8 ? nullptr : &defaulted);
  if (n == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    n = WideCharToMultiByte(codePage, flags, wide.data(), units, nullptr, 0, nullptr,
                            utf8 ? nullptr : &defaulted);
  }
  if (n <= 0 || defaulted) return false;
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), units, bytes.data(), n, nullptr,
                      utf8 ? nullptr : &defaulted);
  if (defaulted) return false;
  // With no flags, U+0101 may become a plain "a" while defaulted stays false; read back it differs
  // from wide, and the text is refused.
  std::wstring back;
  const int m = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), n, nullptr, 0);
  if (m <= 0) return false;
  back.resize(static_cast<size_t>(m));
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), n, back.data(), m);
  if (back != wide) return false;
  *out = std::move(bytes);
  return true;
}

bool fromSystemCodePage(std::string_view bytes, std::string* out) {
  out->clear();
  if (bytes.empty()) return true;
  const UINT codePage = GetACP();
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), n);
  *out = win32::fromWide(wide);
  return true;
}

}  // namespace quorvin::platform
