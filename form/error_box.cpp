#include "form/error_box.h"

#include <stdexcept>

#include "platform/ascii.h"

namespace quorvin {

std::string errorBoxText(const std::string& message) {
  // A final letter gets the stop, a final "!" or ")" does not. The casts keep bytes from 0x80 up
  // above "." where char is signed.
  if (!message.empty() &&
      static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
    return message + ".";
  return message;
}

std::string applicationTitle(const std::string& executablePath) {
  // Both separators count: a Windows path can reach a POSIX build in tests.
  const size_t slash = executablePath.find_last_of("/\\");
  std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
  if (const size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  for (size_t i = 1; i < name.size(); ++i) name[i] = platform::asciiLower(name[i]);
  return name;
}

std::string exceptionMessage(std::exception_ptr error) {
  try {
    // error must hold an exception, as rethrowing a null pointer is undefined.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void showErrorBox(const WindowSeams& seams, std::exception_ptr error) {
  seams.messageBox(errorBoxText(exceptionMessage(error)), applicationTitle(seams.executablePath()),
                   BoxIcon::kCritical, BoxOwner::kWindow);
}

}  // namespace quorvin
