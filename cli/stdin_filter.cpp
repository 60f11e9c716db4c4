#include "cli/stdin_filter.h"

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/standard_input.h"
#include "engine/cleaned_line_writer.h"
#include "engine/io_error.h"
#include "engine/line_cleaner.h"
#include "engine/text_lines.h"

namespace quorvin::cli {
namespace {

void copyUnchanged(platform::File& in, platform::File& out) {
  std::vector<char> buf(kTextBufferSize);
  for (;;) {
    size_t got = 0;
    if (int rc = in.read(buf.data(), buf.size(), &got)) throw IoError(rc, "standard input");
    if (got == 0) return;
    if (int rc = out.write(buf.data(), got)) throw IoError(rc, "standard output");
  }
}

}  // namespace

int cleanStandardInput(const Options& options) {
  ScannedInput input = scanStandardInput();
  if (input.bytesAfterEndMark) {
    if (!options.quiet)
      std::cerr << "quorvin-clean: warning: standard input has bytes after its end-of-text mark"
                   " (0x1A); copied unchanged\n";
    copyUnchanged(*input.file, *platform::standardOutput());
    return kExitDone;
  }

  LineEnds ends = options.keepLineEnds ? LineEnds::kKeep : LineEnds::kSystem;
  LineReader reader;
  reader.open(std::move(input.file), "standard input", ends);
  LineWriter writer;
  writer.open(platform::standardOutput(), "standard output");
  CleanState state;
  std::string spare;
  while (!reader.atEnd()) {
    std::string_view line = reader.readLineView();
    writeCleanedLine(writer, line, !options.plain, state,
                     options.keepLineEnds ? reader.lastLineEnd() : std::string_view("\r\n"), spare);
  }
  reader.close();
  writer.close();
  return kExitDone;
}

}  // namespace quorvin::cli
