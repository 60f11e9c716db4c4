#pragma once
// The window's conversions to and from UTF-16, each in one place: the
// engine's bytes (paths, log lines, the mask: UTF-8, as the file layer
// spells them) and the form's own texts (UTF-8 in the sources).

#include <string>

namespace quorvin::win32 {

// The engine's bytes as the window shows them, and back.
std::wstring fromEngine(const std::string& bytes);
std::string toEngine(const std::wstring& text);

// A text of the form, converted once where a control is made or changed.
std::wstring fromUtf8(const std::string& utf8);
std::string toUtf8(const std::wstring& text);

}  // namespace quorvin::win32
