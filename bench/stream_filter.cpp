// quorvin-clean - with a markup mode of choice, for bench/filter-speed: the
// command line's own filter of standard input, by other rules than its
// options give today.
//
//   stream_filter [--markup=plain|classic|html] [--keep-line-ends] -

#include <cstring>
#include <iostream>
#include <string_view>

#include "cli/stdin_filter.h"
#include "engine/io_error.h"

int main(int argc, char** argv) {
  using namespace quorvin;
  CleanRules rules;
  bool dash = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--markup=plain") {
      rules.markup = Markup::kPlain;
    } else if (arg == "--markup=classic") {
      rules.markup = Markup::kClassic;
    } else if (arg == "--markup=html") {
      rules.markup = Markup::kHtml;
    } else if (arg == "--keep-line-ends") {
      rules.lineEnds = LineEnds::kKeep;
    } else if (arg == "-") {
      dash = true;
    } else {
      dash = false;
      break;
    }
  }
  if (!dash) {
    std::cerr << "usage: stream_filter [--markup=plain|classic|html] [--keep-line-ends] -\n";
    return cli::kExitUsage;
  }
  try {
    return cli::cleanStandardInput(rules);
  } catch (const IoError& e) {
    std::cerr << "stream_filter: " << e.path() << ": " << e.what() << "\n";
  }
  return cli::kExitRunError;
}
