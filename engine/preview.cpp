#include "engine/preview.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/io_error.h"
#include "engine/rewriter.h"
#include "engine/stream_cleaner.h"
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

// How much of a line a preview holds before it hands the line on in parts.
constexpr size_t kLinePart = 64 * 1024;

void closeChecked(platform::File& file, const std::string& name) {
  if (int rc = file.close()) throw IoError(rc, name);
}

// The line ends a run gives the file: as the options say, or, deciding
// per file, as its whole text says: any CR makes the window's, LF alone the
// file's own.
LineEnds lineEndsOf(const TextOpener& open, const std::string& name,
                    const PreviewOptions& options) {
  if (!options.rules.detectLineEnds) return options.rules.lineEnds;
  const std::unique_ptr<platform::File> file = open();
  TextBlocks blocks(*file, name, kTextBufferSize);
  bool sawCr = false;
  bool sawLf = false;
  for (std::string_view block = blocks.next(); !sawCr && !block.empty(); block = blocks.next()) {
    sawCr = block.find('\r') != std::string_view::npos;
    sawLf = sawLf || block.find('\n') != std::string_view::npos;
  }
  closeChecked(*file, name);
  return detectedLineEnds(sawCr, sawLf);
}

// What a pass over the text is told of each line, in order: its start, its
// bytes and line end as read, then the cleaned bytes and the end of the line.
class LineVisitor {
 public:
  virtual ~LineVisitor() = default;
  virtual void begin(int64_t line) = 0;
  virtual void oldPart(std::string_view part) = 0;
  virtual void oldEnd(std::string_view oldEnd, std::string_view newEnd) = 0;
  virtual void newPart(std::string_view part) = 0;
  virtual void end() = 0;
};

// The text's lines beside the lines cleaning makes of them, in step, in
// bounded memory: the text read by a line reader a part at a time, the
// cleaned text made by a stream cleaner reading it a second time. Each line
// of the cleaned text ends as its line of the text does (with kKeep), or in
// CR LF; no CR, and with kKeep no LF, is inside one.
class LinesInStep : public ByteSink {
 public:
  LinesInStep(const TextOpener& open, const std::string& name, const PreviewOptions& options,
              LineEnds ends)
      : open_(open), name_(name), ends_(ends) {
    rules_.markup = options.rules.markup;
    rules_.lineEnds = ends;
  }

  // Visits every line; returns how many there are, and whether the text
  // ended at a 0x1A.
  int64_t run(LineVisitor& visitor, bool* endMark) {
    visitor_ = &visitor;
    line_ = 0;
    begun_ = false;
    endLeft_ = 0;
    old_.open(open_(), name_, ends_);
    const std::unique_ptr<platform::File> text = open_();
    StreamCleaner(rules_).clean(*text, name_, *this);
    closeChecked(*text, name_);
    if (begun_) finishLine();
    // Lines whose cleaned form holds no byte at all: a last line of spaces
    // without a line end.
    while (!old_.atEnd()) {
      beginLine();
      finishLine();
    }
    *endMark = old_.stoppedAtEndMark();
    old_.close();
    return line_;
  }

  void write(const char* bytes, size_t n) override {
    while (n > 0) {
      if (endLeft_ > 0) {
        const size_t k = std::min(endLeft_, n);
        bytes += k;
        n -= k;
        endLeft_ -= k;
        if (endLeft_ == 0) finishLine();
        continue;
      }
      if (!begun_ && !beginLine()) return;
      const std::string_view rest(bytes, n);
      const size_t stop =
          newEnd_.empty()
              ? n
              : std::min(rest.find_first_of(ends_ == LineEnds::kKeep ? std::string_view("\r\n")
                                                                     : std::string_view("\r")),
                         n);
      if (stop > 0) visitor_->newPart(rest.substr(0, stop));
      bytes += stop;
      n -= stop;
      if (n > 0) endLeft_ = newEnd_.size();
    }
  }

 private:
  // Reads the next line of the text through, for the visitor; false when
  // the text has none left.
  bool beginLine() {
    if (old_.atEnd()) return false;
    visitor_->begin(line_);
    for (bool ended = false; !ended;) {
      const std::string_view part = old_.readLinePart(&ended);
      if (!part.empty()) visitor_->oldPart(part);
    }
    const std::string_view oldEnd = old_.lastLineEnd();
    newEnd_ = ends_ == LineEnds::kKeep ? oldEnd : std::string_view("\r\n");
    visitor_->oldEnd(oldEnd, newEnd_);
    begun_ = true;
    return true;
  }

  void finishLine() {
    visitor_->end();
    begun_ = false;
    ++line_;
  }

  const TextOpener& open_;
  const std::string& name_;
  LineEnds ends_;
  CleanRules rules_;
  LineReader old_;
  LineVisitor* visitor_ = nullptr;
  int64_t line_ = 0;
  bool begun_ = false;
  std::string_view newEnd_;
  size_t endLeft_ = 0;  // bytes of the cleaned line end not passed yet
};

// The hunks: every changed line with its context, hunks whose context meets
// or overlaps joined into one, as diff -u joins them; and which lines change.
class HunkFinder : public LineVisitor {
 public:
  explicit HunkFinder(int context) : context_(std::max(context, 0)) {}

  void begin(int64_t) override { oldSize_ = newSize_ = 0; }
  void oldPart(std::string_view part) override { oldSize_ += part.size(); }
  void oldEnd(std::string_view oldEnd, std::string_view newEnd) override {
    endChanged_ = oldEnd != newEnd;
  }
  void newPart(std::string_view part) override { newSize_ += part.size(); }
  // The cleaners only ever remove bytes, so an unchanged length is an
  // unchanged line.
  void end() override {
    const bool changed = endChanged_ || oldSize_ != newSize_;
    if (changed) addChange(static_cast<int64_t>(changes.size()));
    changes.push_back(changed);
  }

  // Once the lines are all seen.
  void finish(bool dropsEndMark) {
    const int64_t lines = static_cast<int64_t>(changes.size());
    if (dropsEndMark) addChange(lines);
    const int64_t total = lines + (dropsEndMark ? 1 : 0);
    for (Range& hunk : hunks) hunk.last = std::min(hunk.last, total - 1);
  }

  std::vector<Range> hunks;
  std::vector<bool> changes;  // by line

 private:
  void addChange(int64_t at) {
    const int64_t first = std::max<int64_t>(at - context_, 0);
    if (!hunks.empty() && first <= hunks.back().last + 1) {
      hunks.back().last = at + context_;
    } else {
      hunks.push_back({first, at + context_});
    }
  }

  int64_t context_;
  uint64_t oldSize_ = 0;
  uint64_t newSize_ = 0;
  bool endChanged_ = false;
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

// Writes the hunks: each changed line as "-" old, then "+" new, each
// unchanged line of a hunk as context.
class HunkWriter : public LineVisitor {
 public:
  HunkWriter(const HunkFinder& found, int64_t lineCount, bool dropsEndMark, const DiffSink& sink)
      : hunks_(found.hunks),
        changes_(found.changes),
        lineCount_(lineCount),
        dropsEndMark_(dropsEndMark),
        sink_(sink) {}

  void begin(int64_t line) override {
    while (hunk_ < hunks_.size() && hunks_[hunk_].last < line) ++hunk_;
    mode_ = kSkipped;
    if (hunk_ == hunks_.size() || line < hunks_[hunk_].first) return;
    if (line == hunks_[hunk_].first) writeHeader(hunks_[hunk_]);
    mode_ = changes_[static_cast<size_t>(line)] ? kChanged : kContext;
    startLine(mode_ == kChanged ? DiffLine::kRemoved : DiffLine::kContext,
              mode_ == kChanged ? '-' : ' ');
  }
  void oldPart(std::string_view part) override {
    if (mode_ != kSkipped) append(part);
  }
  void oldEnd(std::string_view oldEnd, std::string_view newEnd) override {
    if (mode_ == kSkipped) return;
    showEnds_ = mode_ == kChanged && oldEnd != newEnd;
    finishLine(oldEnd);
    newEnd_ = newEnd;
    if (mode_ == kChanged) startLine(DiffLine::kAdded, '+');
  }
  void newPart(std::string_view part) override {
    if (mode_ == kChanged) append(part);
  }
  void end() override {
    if (mode_ == kChanged) finishLine(newEnd_);
  }

  // After the last line: the end-of-text mark that cleaning drops, as a
  // removed line of its own.
  void finish() {
    if (!dropsEndMark_ || hunks_.empty() || hunks_.back().last != lineCount_) return;
    if (hunks_.back().first == lineCount_) writeHeader(hunks_.back());
    sink_(DiffLine::kRemoved, "-^Z", false);
    sink_(DiffLine::kNoLineEnd, "\\ No newline at end of file", false);
  }

 private:
  enum Mode { kSkipped, kContext, kChanged };

  void writeHeader(const Range& hunk) {
    const int64_t oldCount = hunk.last - hunk.first + 1;
    const int64_t newCount = oldCount - (dropsEndMark_ && hunk.last == lineCount_ ? 1 : 0);
    sink_(DiffLine::kHunk,
          "@@ -" + rangeText(hunk.first, oldCount) + " +" + rangeText(hunk.first, newCount) + " @@",
          false);
  }
  void startLine(DiffLine kind, char prefix) {
    kind_ = kind;
    text_.assign(1, prefix);
  }
  void append(std::string_view bytes) {
    appendVisible(text_, bytes);
    if (text_.size() < kLinePart) return;
    sink_(kind_, text_, true);
    text_.clear();
  }
  void finishLine(std::string_view lineEnd) {
    if (showEnds_) appendVisible(text_, lineEnd);
    sink_(kind_, text_, false);
    if (lineEnd.empty()) sink_(DiffLine::kNoLineEnd, "\\ No newline at end of file", false);
  }

  const std::vector<Range>& hunks_;
  const std::vector<bool>& changes_;
  int64_t lineCount_;
  bool dropsEndMark_;
  const DiffSink& sink_;
  size_t hunk_ = 0;
  Mode mode_ = kSkipped;
  DiffLine kind_ = DiffLine::kContext;
  bool showEnds_ = false;
  std::string_view newEnd_;
  std::string text_;
};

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

bool previewText(const TextOpener& open, const std::string& name, const std::string& shownPath,
                 const PreviewOptions& options, const DiffSink& sink) {
  LinesInStep lines(open, name, options, lineEndsOf(open, name, options));
  HunkFinder found(options.context);
  bool dropsEndMark = false;
  const int64_t lineCount = lines.run(found, &dropsEndMark);
  found.finish(dropsEndMark);
  if (found.hunks.empty()) return false;

  const std::string slashed = platform::forwardSlashPath(shownPath);
  std::string_view shown = slashed;
  while (!shown.empty() && (shown.front() == '/' || shown.front() == platform::kSeparator))
    shown.remove_prefix(1);
  sink(DiffLine::kOldHeader, "--- a/" + std::string(shown), false);
  sink(DiffLine::kNewHeader, "+++ b/" + std::string(shown), false);

  HunkWriter writer(found, lineCount, dropsEndMark, sink);
  bool again = false;
  lines.run(writer, &again);
  writer.finish();
  return true;
}

}  // namespace quorvin
