#pragma once
// Text for people on standard output and standard error: names and
// messages, as the program spells them (UTF-8 on Windows), as opposed to
// the bytes of files, which pass as they are.

#include <string_view>

namespace quorvin::platform {

enum class StandardStream { kOutput, kError };

// True when the stream is a terminal that a person reads: a tty on POSIX;
// a console on Windows, which is then set to act on the terminal sequences
// of colours and of the progress line (false where it cannot be).
bool isTerminal(StandardStream stream);

// True when the stream is an ordinary file (not a pipe, a terminal or a
// device such as /dev/null or NUL): writing to it costs a copy into the
// system's cache, worth doing beside other work.
bool isOrdinaryFile(StandardStream stream);

// What text becomes on a stream that is no console.
enum class TextBytes {
  kSystem,  // the system code page (see system_text.h); a character it
            // lacks is written \u{XXXX}, never best-fitted
  kUtf8,    // UTF-8, for text that is UTF-8 by its own rules (JSON)
};

// Writes text through the C library's buffer of the stream: on a Windows
// console as the characters it spells (the buffer flushed first, so that
// the order holds), elsewhere as bytes says; on POSIX as it is. False when
// the write fails, errno telling why where the C library set it.
bool writeText(StandardStream stream, std::string_view text, TextBytes bytes = TextBytes::kSystem);

// From now on std::cout and std::cerr write through writeText (kSystem).
// Nothing changes on POSIX, where they already write the bytes given.
void useTextStreams();

}  // namespace quorvin::platform
