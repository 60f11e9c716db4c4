#pragma once
// The engine's bytes (file and folder names, log lines) as the Qt view
// shows them: text in the system's 8-bit encoding.

#include <QString>

#include <string_view>

namespace quorvin {

inline QString shownText(std::string_view bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace quorvin
