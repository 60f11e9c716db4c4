#pragma once
// Removes redundant spaces from an HTML page without changing how it renders.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/text_lines.h"

namespace quorvin {

class CleanOutput;

// Reads the page as a browser's tokenizer does, one file at a time and line
// by line, and removes only the spaces (0x20) that cannot show: in text, each
// run of spaces becomes one space and the spaces before a line end go; in a
// tag, the spaces before a line end go. Everything else stays byte for byte:
// tags and their quoted attribute values, comments, <!DOCTYPE>, <?...>,
// <![CDATA[...]]>, and the content of the elements whose spaces show or that
// are not markup: pre, listing, textarea, title, script, style, xmp, iframe,
// noembed, noframes, and everything after <plaintext>.
//
// One cleaner per file; the state carries across lines and parts. Lines hold
// no CR; an LF inside a line is an ordinary byte, not a line end. The
// cleaned bytes do not depend on where a line is split into parts, nor on
// whether lines come one at a time or many together, and cleaning cleaned
// text changes nothing.
class HtmlCleaner {
 public:
  // Selects the fastest scanning path the processor runs (selectCleanPath
  // in clean_path.h picks another for tests and benchmarks).
  HtmlCleaner();

  // Cleans part of a line (a line may come in parts of any size, split
  // anywhere), appending the cleaned bytes to out. Spaces at the end of the
  // part that may still turn out to be trailing are held back and written by
  // the next call when the line goes on.
  void clean(std::string_view part, std::string& out);
  void clean(std::string_view part, CleanOutput& out);

  // The current line ends here; the caller writes the line end itself. The
  // held-back spaces are dropped: spaces that must stay are never held back,
  // so nothing is written to out. Not calling it after the file's last line
  // gives the same bytes.
  void endLine(std::string& out);
  void endLine(CleanOutput& out);

  // Whole lines at once, each with its line end, from the start of a line:
  // the bytes that clean() and endLine() give line by line, with each line
  // end after its line as the stream writes it. With LineEnds::kSystem a CR
  // or CR LF ends a line (an LF alone is part of it) and a CR that no LF
  // follows gains one; with kKeep LF, CR LF and CR each end a line and are
  // copied. lines ends in a line end, its last CR being one that no LF
  // follows. Returns the number of LF bytes added.
  int64_t cleanLines(std::string_view lines, LineEnds ends, std::string& out);
  int64_t cleanLines(std::string_view lines, LineEnds ends, CleanOutput& out);

 private:
  enum class State : uint8_t;
  // How the bytes a block pass takes are cut into lines: a part of one line,
  // or lines ending as LineEnds::kSystem or kKeep say.
  enum Lines : uint8_t { kPartOfLine, kSystemLines, kKeptLines };
  using Run = void (HtmlCleaner::*)(const char* p, size_t i, size_t n, size_t& from, char*& o);
  static Run selectRun();

  // What the first bytes of a part do with the spaces held from the last.
  struct Held {
    size_t i = 0;       // where the part's bytes are to be taken from
    size_t from = 0;    // where its bytes are to be written from
    size_t spaces = 0;  // spaces to write before them
    bool done = false;  // the part was all spaces, held on
  };
  Held takeHeld(const char* p, size_t n);
  // Takes p[i, n) and writes p[from, n) cleaned at o, which has room for
  // n - from + kRoomSlack bytes; holds trailing spaces back. Returns the
  // end of what it wrote.
  char* cleanRest(const char* p, size_t i, size_t n, size_t from, char* o);
  // As cleanLines, at o, which has room for 2 * n + kRoomSlack bytes.
  char* cleanLinesAt(const char* p, size_t n, bool keepEnds, char* o, int64_t& added);
  void endLine();

  // Takes p[i, n) from the current state on. The bytes from `from` on are
  // still to be written as they are; dropped spaces are cut out of them here,
  // writing what comes before at o (unless kWrite is false, for a replay).
  template <class Scan, bool kWrite = true>
  void run(const char* p, size_t i, size_t n, size_t& from, char*& o);
  // Takes text and the tags that most pages are made of from p[i] in the
  // data state, 64 bytes at a time, writing them at o, up to limit (the
  // byte before it no space); returns where it stopped, state_ set for
  // there. With lines, the text goes on across line ends, which are written
  // as cleanLines says, adding the LF bytes added to added.
  template <Lines kLines>
  size_t runBlocksAvx2(const char* p, size_t i, size_t limit, char*& o, int64_t& added);
  // Takes p[from, to) again, inside a tag, to learn the state at to.
  void replayTag(const char* p, size_t from, size_t to);

  static constexpr uint8_t kLongestName = 9;  // plaintext
  // Bytes past what is written that the block pass may overwrite.
  static constexpr size_t kRoomSlack = 64;

  // Takes one byte in the current state; false when the byte is to be taken
  // again in the state it moved to.
  bool step(unsigned char b);
  bool endTagNameStep(unsigned char b, std::string_view name, State text);
  bool doubleEscapeStep(unsigned char b, State ifScript, State otherwise);
  void startTag(bool end);
  void endTagName();
  void finishTag();
  bool keeping() const { return preDepth_ != 0 || listingDepth_ != 0; }
  bool droppable() const;

  Run run_;
  bool blocks_;  // run_ takes text and simple tags in blocks (AVX2)
  State state_;
  uint8_t element_ = 0;     // the element the current tag names
  uint8_t rawElement_ = 0;  // the element whose raw text this is
  uint8_t matched_ = 0;     // bytes of a name or a prefix matched so far
  bool cdataPrefix_ = false;
  bool endTag_ = false;
  bool heldText_ = false;  // one space of text held back
  uint8_t nameLength_ = 0;
  char name_[kLongestName] = {};  // the tag name's first bytes, in lower case
  size_t heldTag_ = 0;            // spaces inside a tag held back
  uint64_t preDepth_ = 0;
  uint64_t listingDepth_ = 0;
};

}  // namespace quorvin
