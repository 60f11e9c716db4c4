/*
 * Forwards each hook straight to the platform layer; messageBox stays empty, and calling it before
 * it is set throws std::bad_function_call.
 */
#include "form/seams.h"

#include "platform/shell.h"

namespace quorvin {

WindowSeams platformSeams() {
  WindowSeams seams;
  seams.openFolder = [](const std::string& folder) { platform::openFolder(folder); };
  seams.openAddress = [](const std::string& address) { platform::openAddress(address); };
  seams.startProgram = [](const std::string& program) { platform::startProgram(program); };
  seams.executablePath = [] { return platform::executablePath(); };
  return seams;
}

}  // namespace quorvin
