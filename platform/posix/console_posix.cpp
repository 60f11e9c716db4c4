#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/console.h"

namespace quorvin::platform {

bool isTerminal(StandardStream stream) {
  return ::isatty(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

bool isOrdinaryFile(StandardStream stream) {
  struct stat st;
  return ::fstat(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO, &st) == 0 &&
         S_ISREG(st.st_mode);
}

bool writeText(StandardStream stream, std::string_view text, TextBytes) {
  FILE* file = stream == StandardStream::kOutput ? stdout : stderr;
  return text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

void useTextStreams() {}

}  // namespace quorvin::platform
