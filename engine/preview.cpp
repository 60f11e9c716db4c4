/*
 * Shows what cleaning would do to a file as unified diff lines passed to a sink, without writing
 * the file. The text is opened afresh for each pass: one settles the line ends when they are
 * detected, one collects the hunk ranges, and one prints them. Only ranges are kept between
 * passes, so memory does not grow with the text, but every opening must yield the same bytes or
 * the ranges no longer fit. Both later passes use the same line-by-line cleaner, so they agree on
 * which lines changed.
 */
#include "engine/preview.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/io_error.h"
#include "engine/rewriter.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace quorvin {
namespace {

// Lines first to last of a hunk, counted from 0; the end-of-text mark, when
// cleaning drops it, counts as one line after the last one.
struct Range {
  int64_t first;
  // Inclusive; it may point past the end of the text until findHunks has cut it back.
  int64_t last;
};

// The line ends a run gives the file: as the options say, or, deciding
// per file, as its whole text says.
LineEnds lineEndsOf(const TextOpener& open, const std::string& name,
                    const PreviewOptions& options) {
  if (!options.detectLineEnds) return options.lineEnds;
  LineReader reader;
  reader.open(open(), name, LineEnds::kKeep);
  bool sawCr = false;
  bool sawLf = false;
  // Stops at the first end that begins with CR, so sawLf then covers only the lines up to there. A
  // last line without an end sets neither flag.
  while (!sawCr && !reader.atEnd()) {
    reader.readLineView();
    const std::string_view end = reader.lastLineEnd();
    sawCr = !end.empty() && end[0] == '\r';
    sawLf = sawLf || end == "\n";
  }
  reader.close();
  return detectedLineEnds(sawCr, sawLf);
}

// Reads a file line by line together with the cleaned form of each line.
class CleanedLines {
 public:
  CleanedLines(const TextOpener& open, const std::string& name, const PreviewOptions& options,
               LineEnds ends)
      : ends_(ends), cleaner_(options.markup, options.html) {
    reader_.open(open(), name, ends);
  }

  // Overwrites the buffers behind line() and cleaned(), so references to them show the new line
  // after each call.
  bool next() {
    if (reader_.atEnd()) return false;
    reader_.readLine(line_);
    cleaner_.clean(line_, cleaned_);
    oldEnd_ = reader_.lastLineEnd();
    // Unless ends are kept, a last line with no end gets CRLF too, and so counts as changed even
    // when its text is the same.
    newEnd_ = ends_ == LineEnds::kKeep ? oldEnd_ : std::string_view("\r\n");
    return true;
  }
  bool changed() const { return line_ != cleaned_ || oldEnd_ != newEnd_; }
  bool endChanged() const { return oldEnd_ != newEnd_; }

  // After the last line: whether cleaning drops an end-of-text mark.
  bool dropsEndMark() { return reader_.stoppedAtEndMark(); }
  void close() { reader_.close(); }

  const std::string& line() const { return line_; }
  const std::string& cleaned() const { return cleaned_; }
  std::string_view oldEnd() const { return oldEnd_; }
  std::string_view newEnd() const { return newEnd_; }

 private:
  LineEnds ends_;
  FileCleaner cleaner_;
  LineReader reader_;
  std::string line_;
  std::string cleaned_;
  std::string_view oldEnd_;
  std::string_view newEnd_;
};

// Keeps each diff line on one output line: a CR inside "a\rb" comes out as "a^Mb".
void appendVisible(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n') {
      out += "^J";
    } else if (c == '\r') {
      out += "^M";
    } else {
      out += c;
    }
  }
}

// "S,N" as diff -u writes a range: "S" alone for one line, and the line
// before the range for none.
std::string rangeText(int64_t first, int64_t count) {
  // From first = 4, a count of 1 gives "5", 3 gives "5,3" and 0 gives "4,0".
  if (count == 1) return std::to_string(first + 1);
  return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

// The hunks: every changed line with its context, hunks whose context meets
// or overlaps joined into one, as diff -u joins them.
std::vector<Range> findHunks(const TextOpener& open, const std::string& name,
                             const PreviewOptions& options, LineEnds ends, int64_t* lineCount,
                             bool* dropsEndMark) {
  std::vector<Range> hunks;
  const int64_t context = std::max(options.context, 0);
  // Needs changes in ascending order. With a context of 3, a change at 10 makes 7 to 13; one at 17
  // starts at 14 and extends it to 20, while one at 18 would open a new hunk.
  auto addChange = [&](int64_t at) {
    const int64_t first = std::max<int64_t>(at - context, 0);
    if (!hunks.empty() && first <= hunks.back().last + 1) {
      hunks.back().last = at + context;
    } else {
      hunks.push_back({first, at + context});
    }
  };
  CleanedLines lines(open, name, options, ends);
  int64_t n = 0;
  for (; lines.next(); ++n)
    if (lines.changed()) addChange(n);
  *dropsEndMark = lines.dropsEndMark();
  lines.close();
  if (*dropsEndMark) addChange(n);
  const int64_t total = n + (*dropsEndMark ? 1 : 0);
  // Only the last hunk can reach past the end: in 10 lines, a change at 9 gives last = 12, cut to
  // 9.
  for (Range& hunk : hunks) hunk.last = std::min(hunk.last, total - 1);
  *lineCount = n;
  return hunks;
}

}  // namespace

bool previewFile(const std::string& path, const std::string& shownPath,
                 const PreviewOptions& options, const DiffSink& sink) {
  const TextOpener open = [&path] {
    std::unique_ptr<platform::File> file;
    if (int rc = platform::fs().open(path, platform::kRead, platform::kShareRead,
                                     platform::Disposition::kOpenExisting, &file))
      throw IoError(rc, path);
    return file;
  };
  return previewText(open, path, shownPath, options, sink);
}

// Returns false, with nothing sent to the sink, when cleaning changes nothing.
bool previewText(const TextOpener& open, const std::string& name, const std::string& shownPath,
                 const PreviewOptions& options, const DiffSink& sink) {
  int64_t lineCount = 0;
  bool dropsEndMark = false;
  const LineEnds ends = lineEndsOf(open, name, options);
  const std::vector<Range> hunks = findHunks(open, name, options, ends, &lineCount, &dropsEndMark);
  if (hunks.empty()) return false;

  const std::string slashed = platform::forwardSlashPath(shownPath);
  std::string_view shown = slashed;
  while (!shown.empty() && (shown.front() == '/' || shown.front() == platform::kSeparator))
    shown.remove_prefix(1);
  sink(DiffLine::kOldHeader, "--- a/" + std::string(shown));
  sink(DiffLine::kNewHeader, "+++ b/" + std::string(shown));

  std::string text;
  // Ends are spelled out only where they differ, so LF turned into CRLF reads "-abc^J" and
  // "+abc^M^J".
  auto emit = [&](DiffLine kind, char prefix, std::string_view bytes, std::string_view end,
                  bool showEnd) {
    text.assign(1, prefix);
    appendVisible(text, bytes);
    if (showEnd) appendVisible(text, end);
    sink(kind, text);
    if (end.empty()) sink(DiffLine::kNoLineEnd, "\\ No newline at end of file");
  };

  CleanedLines lines(open, name, options, ends);
  int64_t at = 0;
  bool more = lines.next();
  for (const Range& hunk : hunks) {
    const int64_t oldCount = hunk.last - hunk.first + 1;
    // The end mark sits at index lineCount and exists only on the old side. Five lines and a
    // dropped mark, with a context of 3, give "@@ -3,4 +3,3 @@".
    const int64_t newCount = oldCount - (dropsEndMark && hunk.last == lineCount ? 1 : 0);
    // Both sides start at the same number because each line cleans to exactly one line and the
    // mark comes last.
    sink(DiffLine::kHunk,
         "@@ -" + rangeText(hunk.first, oldCount) + " +" + rangeText(hunk.first, newCount) + " @@");
    // While more is true, lines holds line number at; reading only goes forward, which relies on
    // the hunks being in order.
    for (; more && at < hunk.first; ++at) more = lines.next();
    for (; more && at <= hunk.last; ++at) {
      if (lines.changed()) {
        const bool showEnd = lines.endChanged();
        emit(DiffLine::kRemoved, '-', lines.line(), lines.oldEnd(), showEnd);
        emit(DiffLine::kAdded, '+', lines.cleaned(), lines.newEnd(), showEnd);
      } else {
        emit(DiffLine::kContext, ' ', lines.line(), lines.oldEnd(), false);
      }
      more = lines.next();
    }
    if (dropsEndMark && hunk.last == lineCount && at == lineCount) {
      sink(DiffLine::kRemoved, "-^Z");
      sink(DiffLine::kNoLineEnd, "\\ No newline at end of file");
    }
  }
  lines.close();
  return true;
}

}  // namespace quorvin
