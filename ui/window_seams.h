#pragma once
// Everything the window does outside itself that a person would see or that
// would start something: modal boxes, the folder and web openers, starting a
// program, the executable's own path. Tests put recorders in their place.

#include <functional>
#include <string>

namespace quorvin {

enum class BoxIcon { kInformation, kCritical };

struct WindowSeams {
  // A modal box with one OK button; returns once it is dismissed.
  std::function<void(const std::string& text, const std::string& caption, BoxIcon icon)> messageBox;
  // Opens a folder in the file manager; failures are ignored.
  std::function<void(const std::string& folder)> openFolder;
  // Opens a web address in the browser; failures are ignored.
  std::function<void(const std::string& address)> openAddress;
  // Starts a program by its path, no arguments; failures are ignored.
  std::function<void(const std::string& program)> startProgram;
  // The full path of the running executable.
  std::function<std::string()> executablePath;

  // The real ones: QMessageBox and the platform's shell.
  static WindowSeams system();
};

}  // namespace quorvin
