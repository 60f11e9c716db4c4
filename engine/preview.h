#pragma once
// What cleaning would change in a file, as a unified diff, without changing
// anything.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/clean_rules.h"
#include "engine/text_lines.h"
#include "platform/file_system.h"

namespace quorvin {

// The kinds of line a preview is made of, so that a terminal can colour them.
enum class DiffLine {
  kOldHeader,  // "--- a/PATH"
  kNewHeader,  // "+++ b/PATH"
  kHunk,       // "@@ -S,N +S,N @@"
  kContext,    // " LINE"
  kRemoved,    // "-LINE"
  kAdded,      // "+LINE"
  kNoLineEnd,  // "\ No newline at end of file", after the line it is about
};

struct PreviewOptions {
  CleanRules rules;
  int context = 3;  // unchanged lines shown around each change
};

// Receives the preview one line at a time, without its final LF. A line
// longer than a preview holds at once comes in parts, more set on each but
// its last.
using DiffSink = std::function<void(DiffLine kind, std::string_view text, bool more)>;

// Writes the unified diff between the file and what cleaning would make of
// it, and returns true; writes nothing and returns false when cleaning would
// leave every byte as it is. The lines compared are the lines as the cleaner
// reads them, so each line pairs with its cleaned form: a changed line is
// shown as "-" old, directly followed by "+" new. Line ends are shown only
// where they change: then each side's line end follows the line as ^M (CR)
// and ^J (LF), and a missing one is told by "\ No newline at end of file".
// An LF that ends no line shows as ^J wherever it stands; an end-of-text mark
// that cleaning drops shows as a removed line "^Z". The headers name the
// file as "a/" and "b/" followed by shownPath without leading separators.
// Memory stays bounded whatever the length of a line. Throws IoError when
// the file cannot be read.
bool previewFile(const std::string& path, const std::string& shownPath,
                 const PreviewOptions& options, const DiffSink& sink);

// Gives the text afresh, from its start, each time it is called: a preview
// reads it more than once, and by two Files at a time, each reading on from
// where it stands itself. Throws IoError when it cannot.
using TextOpener = std::function<std::unique_ptr<platform::File>()>;
// As previewFile, for a text that open gives; name is what read errors name.
bool previewText(const TextOpener& open, const std::string& name, const std::string& shownPath,
                 const PreviewOptions& options, const DiffSink& sink);

}  // namespace quorvin
