/*
 * Streams standard input through the cleaner to standard output and turns the way it ended into an
 * exit status; the overload that takes options just picks the rules and hands over to the other.
 */
#include "cli/stdin_filter.h"

#include <iostream>
#include <memory>

#include "platform/file_system.h"

namespace quorvin::cli {

int cleanStandardInput(const Options& options) {
  StreamRules rules;
  rules.ends = options.keepLineEnds ? LineEnds::kKeep : LineEnds::kSystem;
  rules.markup = options.plain ? Markup::kPlain : Markup::kClassic;
  return cleanStandardInput(rules);
}

int cleanStandardInput(const StreamRules& rules) {
  platform::reportBrokenPipes();
  StreamCleaner cleaner(rules);
  std::unique_ptr<platform::File> in = platform::standardInput();
  std::unique_ptr<platform::File> out = platform::standardOutput();
  FileSink sink(*out, "standard output");
  StreamResult result;
  try {
    result = cleaner.clean(*in, "standard input", sink);
  } catch (const LineTooLong& e) {
    // Of the exceptions, this one alone becomes an exit status here; an IoError from a read or a
    // write passes on to the caller.
    std::cerr << "quorvin-clean: standard input: " << e.what()
              << "; give it as a file (quorvin-clean - < FILE), or use --plain\n";
    return kExitRunError;
  }
  if (result.bytesAfterEndMark) {
    // Its output has gone already: say that it ends early.
    std::cerr << "quorvin-clean: standard input goes on after its end-of-text mark (0x1A);"
                 " the output ends at the mark\n";
    return kExitRunError;
  }
  return kExitDone;
}

}  // namespace quorvin::cli
