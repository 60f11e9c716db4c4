#pragma once
// Everything the window does outside itself that a person would see or that
// would start something: modal boxes, the folder and web openers, starting a
// program, the executable's own path. Tests put recorders in their place.

#include <functional>
#include <string>

namespace quorvin {

enum class BoxIcon { kInformation, kCritical };
// Whose box it is: the main window's, which it keeps from input until the box
// is dismissed, or nobody's, so that the window stays usable beside it.
enum class BoxOwner { kWindow, kNone };

struct WindowSeams {
  // A box with one OK button; returns once it is dismissed. Text and caption
  // are UTF-8.
  std::function<void(const std::string& text, const std::string& caption, BoxIcon icon,
                     BoxOwner owner)>
      messageBox;
  // Opens a folder (the engine's bytes) in the file manager; failures are ignored.
  std::function<void(const std::string& folder)> openFolder;
  // Opens a web address in the browser; failures are ignored.
  std::function<void(const std::string& address)> openAddress;
  // Starts a program by its path, no arguments; failures are ignored.
  std::function<void(const std::string& program)> startProgram;
  // The full path of the running executable.
  std::function<std::string()> executablePath;
};

// The seams that reach the platform's shell; messageBox is left for the view.
WindowSeams platformSeams();

}  // namespace quorvin
