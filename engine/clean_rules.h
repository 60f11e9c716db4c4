#pragma once
// How a text is cleaned: one value, chosen once (per file where the line
// ends are the file's own) and handed to every cleaner.

#include "engine/text_lines.h"

namespace quorvin {

// What is cleaned besides the spaces at line ends.
enum class Markup {
  kPlain,    // nothing (plain mode)
  kClassic,  // markup mode, as the window cleans: runs outside tags and script lines
  kHtml,     // HTML-aware markup mode (HtmlCleaner)
};

struct CleanRules {
  Markup markup = Markup::kClassic;
  LineEnds lineEnds = LineEnds::kSystem;
  // Each text decides its own line ends on its whole text (detectedLineEnds);
  // lineEnds is then not used. A cleaner of one stream takes lineEnds only:
  // whoever detects decides first.
  bool detectLineEnds = false;
};

// The line ends of a text cleaned with CleanRules::detectLineEnds: kKeep for
// a text in which no CR occurs and at least one LF does, kSystem for any
// other.
inline LineEnds detectedLineEnds(bool sawCr, bool sawLf) {
  return !sawCr && sawLf ? LineEnds::kKeep : LineEnds::kSystem;
}

}  // namespace quorvin
