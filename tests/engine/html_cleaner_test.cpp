#include "engine/html_cleaner.h"
#include "engine/clean_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/line_cleaner.h"
#include "engine/stream_cleaner.h"
#include "tests/engine/clean_paths.h"
#include "tests/support/same_bytes.h"

namespace quorvin {
namespace {

using test::pathName;
using test::PathSelection;
using test::sameBytes;

// Collects what a CleanOutput passes on. The text can be relied on only after the output's
// flush(), which cleanAsLines calls before it returns this string.
class StringSink : public ByteSink {
 public:
  void write(const char* bytes, size_t n) override { text.append(bytes, n); }
  std::string text;
};

// Cleans text whose lines end in LF with one cleaner, each line cut into
// parts at the offsets of text given in cuts (ascending; an offset may
// repeat, which gives an empty part). The result has the same LF line ends.
std::string cleanText(std::string_view text, const std::vector<size_t>& cuts = {}) {
  // One cleaner for the whole text, so that a tag or element left open on one line still governs
  // the next.
  HtmlCleaner cleaner;
  std::string out;
  // Moves forward only, across all lines: the cuts used up by one line are not looked at again for
  // the next.
  auto cut = cuts.begin();
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    size_t at = start;
    // A cut at end, the offset of the LF itself, still belongs to this line. For "ab\ncd" a cut at
    // 2 gives "ab" and an empty rest on the first line; a cut at 3 waits for the second line,
    // where it gives an empty part before "cd".
    for (; cut != cuts.end() && *cut <= end; ++cut) {
      // Ascending cuts never get here, as those up to the previous LF were consumed with its line.
      // The test keeps *cut - at from wrapping round for a cut that lies behind at.
      if (*cut < at) continue;
      cleaner.clean(text.substr(at, *cut - at), out);
      at = *cut;
    }
    // The rest of the line after its last cut, or the whole line if it has none. It is empty for
    // an empty line, so clean() must take empty parts.
    cleaner.clean(text.substr(at, end - at), out);
    cleaner.endLine(out);
    // A text that ends in LF comes round once more with an empty last line, so endLine() runs
    // there too and must add nothing.
    if (last) return out;
    out += '\n';
    start = end + 1;
  }
}

// The text in parts of one byte each, with an empty part before each.
std::string cleanBytewise(std::string_view text) {
  std::vector<size_t> cuts;
  // The offset after the last byte is included. For "ab" the cuts are 0 0 1 1 2 2, and clean()
  // gets two empty parts, "a", an empty part, "b", an empty part and then the empty rest.
  for (size_t k = 0; k <= text.size(); ++k) {
    cuts.push_back(k);
    cuts.push_back(k);
  }
  return cleanText(text, cuts);
}

// The text with each LF replaced by end.
std::string withLineEnds(std::string_view text, std::string_view end) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += end;
    } else {
      out += c;
    }
  }
  return out;
}

// With kSystem a lone LF is an ordinary byte of its line. The LF of a CR LF is not dealt with
// here: callers look for it after a CR, in both modes, so that the pair counts as one line end.
bool endsLine(char c, LineEnds ends) {
  return c == '\r' || (ends == LineEnds::kKeep && c == '\n');
}

// The reference for whole lines: the scalar path's clean() and endLine()
// line by line, each line end written after its line as cleanLines writes
// it (with kSystem, a CR that no LF follows gains one).
std::string cleanLineByLine(std::string_view text, LineEnds ends) {
  // Held until the function returns, so the reference is computed on the scalar path even when the
  // calling test has selected another.
  PathSelection scalar(CleanPath::kScalar);
  HtmlCleaner cleaner;
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < text.size() && !endsLine(text[end], ends)) ++end;
    cleaner.clean(text.substr(start, end - start), out);
    cleaner.endLine(out);
    // The last piece has no line end to write. After a text that ends in one, this piece is empty.
    if (end == text.size()) return out;
    start = end + 1;
    // Looks past the CR in both modes. Without this, kKeep would take the LF of a CR LF for the
    // end of another, empty line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') {
      out += "\r\n";
      ++start;
    } else if (text[end] == '\r') {
      out += ends == LineEnds::kKeep ? "\r" : "\r\n";
    } else {
      // Reached with kKeep alone, because endsLine() stops at an LF in no other mode.
      out += '\n';
    }
  }
}

// The text through cleanLines: its whole lines in windows of linesEach
// lines (all at once for 0), into a string or through a CleanOutput; a last
// line without a line end through clean(). Adds the LF bytes added to added.
std::string cleanAsLines(std::string_view text, LineEnds ends, size_t linesEach = 0,
                         bool throughOutput = false, int64_t* added = nullptr) {
  // The places after each line end (after the LF of a CR LF).
  std::vector<size_t> after;
  // For "a\r\nb\rc" this gives 3 and 5: the LF after the first CR is stepped over, and "c" has no
  // entry as no line end follows it. Windows cut at these places never part a CR from its LF.
  for (size_t k = 0; k < text.size(); ++k) {
    if (!endsLine(text[k], ends)) continue;
    if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') ++k;
    after.push_back(k + 1);
  }
  // Shared by all windows and by the unfinished last line, so the state at the end of one window
  // is what the next starts from.
  HtmlCleaner cleaner;
  std::string out;
  StringSink sink;
  CleanOutput output(sink);
  size_t start = 0;
  for (size_t line = 0; line < after.size(); ++line) {
    // Goes on until the window is full or the line ends run out. With five line ends and linesEach
    // 2 the windows hold two, two and one lines. The test for 0 comes first, which also keeps the
    // remainder from dividing by zero.
    if (line + 1 < after.size() && (linesEach == 0 || (line + 1) % linesEach != 0)) continue;
    const std::string_view window = text.substr(start, after[line] - start);
    const int64_t lfs = throughOutput ? cleaner.cleanLines(window, ends, output)
                                      : cleaner.cleanLines(window, ends, out);
    // cleanLines returns the count for its own window, so the counts have to be summed to cover
    // the text.
    if (added) *added += lfs;
    start = after[line];
  }
  // cleanLines is given whole lines only; what follows the last line end goes through clean() and
  // endLine() on the same cleaner. Without a line end in the text, all of it goes this way.
  if (start < text.size()) {
    if (throughOutput) {
      cleaner.clean(text.substr(start), output);
      cleaner.endLine(output);
    } else {
      cleaner.clean(text.substr(start), out);
      cleaner.endLine(out);
    }
  }
  // Must come before sink.text is read, or bytes still held in the output would be absent from the
  // result.
  output.flush();
  return throughOutput ? sink.text : out;
}

// A page and what it must become. The text must not hold a CR: expectCleansAsLines rewrites only
// the LFs and then counts every CR as a line end of its own.
struct Case {
  const char* name;
  std::string text;  // lines end in LF
  std::string cleaned;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be shown as a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The case's lines, their LF line ends written in each of the other ways,
// through cleanLines: all at once and a line at a time, into a string and
// through a CleanOutput.
void expectCleansAsLines(const Case& c) {
  // One way to write the line ends. LF with kSystem is not among them, because there an LF ends no
  // line and the expected text would differ.
  struct Way {
    const char* end;
    LineEnds ends;
    const char* written;  // what the end becomes
  } ways[] = {{"\n", LineEnds::kKeep, "\n"},
              {"\r\n", LineEnds::kKeep, "\r\n"},
              {"\r", LineEnds::kKeep, "\r"},
              {"\r\n", LineEnds::kSystem, "\r\n"},
              {"\r", LineEnds::kSystem, "\r\n"}};
  for (const Way& way : ways) {
    const std::string text = withLineEnds(c.text, way.end);
    const std::string expected = withLineEnds(c.cleaned, way.written);
    // Of the ways above, only a lone CR under kSystem comes out longer than it went in, by one LF.
    const bool gains = way.ends == LineEnds::kSystem && std::string_view(way.end) == "\r";
    for (size_t linesEach : {0, 1}) {
      for (bool throughOutput : {false, true}) {
        int64_t added = 0;
        EXPECT_TRUE(
            sameBytes(cleanAsLines(text, way.ends, linesEach, throughOutput, &added), expected))
            << "line ends " << testing::PrintToString(std::string(way.end))
            << (way.ends == LineEnds::kKeep ? " kept" : "") << ", lines each " << linesEach
            << (throughOutput ? ", through an output" : "");
        // In the gaining way each CR stands for one LF of the case, so "a\n b\n" becomes "a\r b\r"
        // and must report 2. The other ways must report 0.
        EXPECT_EQ(added,
                  gains ? static_cast<int64_t>(std::count(text.begin(), text.end(), '\r')) : 0);
      }
    }
  }
}

// Checks one case whole, then cut at every single offset, then in parts of
// one byte; and that its cleaned text is clean.
void expectCleans(const Case& c) {
  // An assertion that ends the function, so a case that is wrong even when uncut is reported once
  // and not again for every cut.
  ASSERT_TRUE(sameBytes(cleanText(c.text), c.cleaned));
  // Runs to the size itself, so the cuts also fall right before each LF and at the end of the
  // text. This is where held-back spaces, half-read names and half-read comment ends must survive
  // from one part to the next.
  for (size_t k = 0; k <= c.text.size(); ++k) {
    ASSERT_TRUE(sameBytes(cleanText(c.text, {k}), c.cleaned)) << "cut at " << k;
  }
  EXPECT_TRUE(sameBytes(cleanBytewise(c.text), c.cleaned)) << "in parts of one byte";
  // Cleaning must be idempotent: what it leaves is already in its final form, so a second pass
  // changes nothing.
  EXPECT_TRUE(sameBytes(cleanText(c.cleaned), c.cleaned)) << "cleaned again";
  expectCleansAsLines(c);
}

// The rules outside kept content: a run of spaces becomes one, spaces before a line end go, and
// other white space stays. A tag ends the run, so "a  <b>  c" keeps one space on either side of
// the tag.
class TextCases : public ::testing::TestWithParam<Case> {};
TEST_P(TextCases, CollapsesRunsAndDropsTrailingSpaces) {
  expectCleans(GetParam());
}
// Inside a tag runs are kept, yet spaces before a line end still go: "<a   \n   href=x" loses the
// three before the LF and keeps the three after it. A "<" that no letter follows opens no tag, so
// in "a < b  and" the text goes on being collapsed.
INSTANTIATE_TEST_SUITE_P(
    HtmlCleaner, TextCases,
    ::testing::Values(
        Case{"RunsAndEnds", "  Hello   world  ", " Hello world"},
        Case{"OnlySpaces", "      \n\n   x", "\n\n x"},
        Case{"AcrossLines", "a   \n   b   \n", "a\n b\n"},
        Case{"TabsAndOtherBytesStay", "a \t  b\t \xa0  c", "a \t b\t \xa0 c"},
        Case{"TagBetweenSpacesKeepsBoth", "x <img>  <img>   y", "x <img> <img> y"},
        Case{"SpaceTagSpace", "a  <b>  c  </b>  d", "a <b> c </b> d"},
        Case{"TagCopiedWhole", "<p   align=center>  text   here </p>  ",
             "<p   align=center> text here </p>"},
        Case{"TagAcrossLinesLosesOnlyTrailingSpaces", "<a   \n   href=x   \n  >  t",
             "<a\n   href=x\n  > t"},
        Case{"UnquotedValueEndsAtLineEnd", "<a href=x   \ntitle=y>  t", "<a href=x\ntitle=y> t"},
        Case{"EqualsAtLineEnd", "<a href=   \n   \"x\"  >  t", "<a href=\n   \"x\"  > t"},
        Case{"LessThanFollowedBySpace", "a < b  and  c  >  d", "a < b and c > d"},
        Case{"LessThanFollowedByDigitOrEquals", "1 <2  x <=  y", "1 <2 x <= y"},
        Case{"LessThanBeforeNonAscii", "a <\xe4\xb8\xad  b", "a <\xe4\xb8\xad b"},
        Case{"LessThanAtLineEnd", "a <\nb  c", "a <\nb c"},
        Case{"ComparisonDoesNotSwallowThePage", "if a < b then\n<p>  x  </p>",
             "if a < b then\n<p> x </p>"},
        Case{"WordsDoNotSwitchAnythingOff",
             "<meta name=\"description\">  a  \n<p>script  and  pre  and  style</p>",
             "<meta name=\"description\"> a\n<p>script and pre and style</p>"},
        Case{"EndTagWithoutName", "a </>  b", "a </> b"}, Case{"EmptyText", "", ""}));

// A quote opens a value only where a value can start, after the "=" of an attribute. Inside such a
// value a ">" does not end the tag, and even the spaces before a line end are kept.
class QuoteCases : public ::testing::TestWithParam<Case> {};
TEST_P(QuoteCases, KeepsQuotedValuesWhole) {
  expectCleans(GetParam());
}
// In "<a=\"b>" the tag name runs on through "=" and the quote, so the ">" ends the tag and "  c  "
// is collapsed as text. In "x=\"1\"y='>'" a new attribute starts right after the closing quote,
// and its quoted ">" is part of the value.
INSTANTIATE_TEST_SUITE_P(
    HtmlCleaner, QuoteCases,
    ::testing::Values(
        Case{"GreaterThanInDoubleQuotes", "<a title=\"x > y   z\">  t  </a>",
             "<a title=\"x > y   z\"> t </a>"},
        Case{"GreaterThanInSingleQuotes", "<a title='x > \"y   z'>  t",
             "<a title='x > \"y   z'> t"},
        Case{"QuotedValueAcrossLinesKeepsTrailingSpaces", "<a title=\"a   \n   b  >  \n\">  c  ",
             "<a title=\"a   \n   b  >  \n\"> c"},
        Case{"SpacesAroundEquals", "<a title = \"x >  y\" >  t", "<a title = \"x >  y\" > t"},
        Case{"QuoteInNameOpensNoValue", "<a b\"c>  x  \"  y", "<a b\"c> x \" y"},
        Case{"QuoteInUnquotedValueOpensNothing", "<a title=x\"y>  z  \"", "<a title=x\"y> z \""},
        Case{"QuoteInTagNameOpensNothing", "<a=\"b>  c  \"", "<a=\"b> c \""},
        Case{"ValueRightAfterQuotedValue", "<a x=\"1\"y='>'>  t", "<a x=\"1\"y='>'> t"},
        Case{"PreInsideQuotesOpensNothing", "<a title=\"<pre>\">  t", "<a title=\"<pre>\"> t"}));

class KeptElementCases : public ::testing::TestWithParam<Case> {};
TEST_P(KeptElementCases, KeepsContentByteForByte) {
  expectCleans(GetParam());
}
INSTANTIATE_TEST_SUITE_P(
    HtmlCleaner, KeptElementCases,
    ::testing::Values(
        Case{"Pre", "<pre>  a   b  \n   c  </pre>  d  ", "<pre>  a   b  \n   c  </pre> d"},
        Case{"PreAnyCaseWithAttributes", "<PRE class=\"x\" >  a  </Pre >  b",
             "<PRE class=\"x\" >  a  </Pre > b"},
        Case{"PreNameEndsAtLineEnd", "<pre\n>  a  \n</pre\n>  b", "<pre\n>  a  \n</pre\n> b"},
        Case{"PreSelfClosingStillOpens", "<pre/>  a  </pre>  b", "<pre/>  a  </pre> b"},
        Case{"TagsInsidePreKeptWhole", "<pre><b  >  a  </b   \n>  </pre>  c",
             "<pre><b  >  a  </b   \n>  </pre> c"},
        Case{"NestedPre", "<pre><pre> a  </pre>  b  </pre>  c",
             "<pre><pre> a  </pre>  b  </pre> c"},
        Case{"EndTagInCommentInsidePre", "<pre><!-- </pre> -->  a  </pre>  b",
             "<pre><!-- </pre> -->  a  </pre> b"},
        Case{"EndTagInQuotesInsidePre", "<pre><a title=\"</pre>\">  a  </pre>  b",
             "<pre><a title=\"</pre>\">  a  </pre> b"},
        Case{"PreWithoutStart", "</pre>  a", "</pre> a"},
        Case{"LongerNamesAreNotPre", "<prefix>  a <pres>  b <pre-x>  c",
             "<prefix> a <pres> b <pre-x> c"},
        Case{"Listing", "<listing>  a  </listing>  b", "<listing>  a  </listing> b"},
        Case{"ListingAndPreCountedApart", "<pre>  a  </listing>  b  </pre>  c",
             "<pre>  a  </listing>  b  </pre> c"},
        Case{"Textarea", "<textarea name=t>  a  <b>  \n  </textarea>  x",
             "<textarea name=t>  a  <b>  \n  </textarea> x"},
        Case{"TextareaEndsOnlyAtItsName", "<textarea>  </textareax>  </pre>  </TEXTAREA/>  x",
             "<textarea>  </textareax>  </pre>  </TEXTAREA/> x"},
        Case{"TextareaCommentIsText", "<textarea><!--  </textarea>  -->  x",
             "<textarea><!--  </textarea> --> x"},
        Case{"Title", "<title>  a   b  </title>  c", "<title>  a   b  </title> c"},
        Case{"Script", "<script>  var a  =  1;  \n  </pre>  x  </script>  y",
             "<script>  var a  =  1;  \n  </pre>  x  </script> y"},
        Case{"ScriptAnyCaseWithAttributes", "<SCRIPT type=\"a>b\">  x  </ScRiPt>  y",
             "<SCRIPT type=\"a>b\">  x  </ScRiPt> y"},
        Case{"ScriptEndsAtSpaceSlashOrGreaterThan",
             "<script> a  </script >  b <script> c  </script/>  d <script>  e  </script\n>  f",
             "<script> a  </script > b <script> c  </script/> d <script>  e  </script\n> f"},
        Case{"ScriptEndNeedsTheWholeName", "<script> a  </scripts>  </scrip>  b  </script>  c",
             "<script> a  </scripts>  </scrip>  b  </script> c"},
        Case{"ScriptEndTagWithQuotedGreaterThan", "<script> a  </script x=\">\">  b",
             "<script> a  </script x=\">\"> b"},
        Case{"ScriptEscapedEndsAtEndTag", "<script><!--  a  </script>  b",
             "<script><!--  a  </script> b"},
        Case{"ScriptDoubleEscapedSkipsInnerEndTag",
             "<script><!--  document.write('<script>  </script>');  --></script>  y",
             "<script><!--  document.write('<script>  </script>');  --></script> y"},
        Case{"ScriptDoubleEscapeClosedByCommentEnd", "<script><!-- <script>  --> </script>  y",
             "<script><!-- <script>  --> </script> y"},
        Case{"ScriptEscapeOnlyAfterLessThanBang", "<script>a --> b  </script>  c",
             "<script>a --> b  </script> c"},
        Case{"Style", "<style>  a  >  b  </pre>  </style>  c",
             "<style>  a  >  b  </pre>  </style> c"},
        Case{"OtherRawText",
             "<xmp>  <b>  </xmp>  a <iframe>  b  </iframe>  c <noembed>  d  </noembed>  e "
             "<noframes>  f  </noframes>  g",
             "<xmp>  <b>  </xmp> a <iframe>  b  </iframe> c <noembed>  d  </noembed> e "
             "<noframes>  f  </noframes> g"},
        Case{"PlaintextToTheEnd", "<plaintext>  a  </plaintext>  b  \n  c  ",
             "<plaintext>  a  </plaintext>  b  \n  c  "},
        Case{"RawTextInsidePre", "<pre><script> </pre> </script>  a  </pre>  b",
             "<pre><script> </pre> </script>  a  </pre> b"},
        Case{"EndTagRightAfterTheStartTag",
             "<script></script>  a <style></style>  b <textarea></textarea>  c",
             "<script></script> a <style></style> b <textarea></textarea> c"},
        Case{"EndTagRightAfterALessThan",
             "<style><</style>  a <script><</script>  b <title><</title>  c "
             "<textarea><</textarea>  d <xmp><</xmp>  e",
             "<style><</style> a <script><</script> b <title><</title> c "
             "<textarea><</textarea> d <xmp><</xmp> e"}));

class MarkupDeclarationCases : public ::testing::TestWithParam<Case> {};
TEST_P(MarkupDeclarationCases, KeepsCommentsAndDeclarations) {
  expectCleans(GetParam());
}
INSTANTIATE_TEST_SUITE_P(
    HtmlCleaner, MarkupDeclarationCases,
    ::testing::Values(Case{"Comment", "<!--  a  \n  b  -->  c", "<!--  a  \n  b  --> c"},
                      Case{"ConditionalComment", "<!--[if IE]>  <p>  x  </p>  <![endif]-->  y",
                           "<!--[if IE]>  <p>  x  </p>  <![endif]--> y"},
                      Case{"CommentHidesPre", "<!-- <pre> -->  a", "<!-- <pre> --> a"},
                      Case{"AbruptComments", "<!-->  a <!--->  b", "<!--> a <!---> b"},
                      Case{"CommentEndWithBang", "<!-- a --!>  b", "<!-- a --!> b"},
                      Case{"DashesBeforeEnd", "<!-- a -- >  b  --->  c", "<!-- a -- >  b  ---> c"},
                      Case{"OneDashOrNoneEndsNothing", "<!--  a  ->  b  >  c  -!>  -->  d   e",
                           "<!--  a  ->  b  >  c  -!>  --> d e"},
                      Case{"BangAfterOpenerEndsNothing", "<!--!>  a  -->  b", "<!--!>  a  --> b"},
                      Case{"LineEndBreaksTheEnd", "<!-- a --\n>  b  -->  c",
                           "<!-- a --\n>  b  --> c"},
                      Case{"Doctype", "<!DOCTYPE html   PUBLIC  \"a\"   \n>  x",
                           "<!DOCTYPE html   PUBLIC  \"a\"   \n> x"},
                      Case{"ProcessingInstruction", "<?xml  version=\"1.0\"  ?>  a",
                           "<?xml  version=\"1.0\"  ?> a"},
                      Case{"Cdata", "<![CDATA[  a  >  b  ]]]>  c", "<![CDATA[  a  >  b  ]]]> c"},
                      Case{"BogusDeclarations", "<!x  y>  z <![CDAT  >  w <!-x  >  v",
                           "<!x  y> z <![CDAT  > w <!-x  > v"},
                      Case{"EndTagOfNoName", "</ x  >  a </1  >  b", "</ x  > a </1  > b"}));

// A line end is white space to the tokenizer; an LF inside a line is too,
// but to the space rules it is an ordinary byte.
TEST(HtmlCleaner, LfInsideALineIsAnOrdinaryByteThatEndsNames) {
  // The spaces before the first LF collapse to one and are not dropped, since only endLine() or
  // the true end of a line drops them. The LF after "<pre" still ends the name, so the element
  // opens and keeps its content.
  HtmlCleaner cleaner;
  std::string out;
  cleaner.clean("a  \n  b   <pre\n>  c  \n  </pre>  d  ", out);
  cleaner.endLine(out);
  EXPECT_EQ(out, "a \n b <pre\n>  c  \n  </pre> d");
}

// The open pre belongs to the first cleaner. The second starts in plain text and so collapses the
// run, although both write to the same string.
TEST(HtmlCleaner, StateCarriesAcrossLinesButNotAcrossCleaners) {
  std::string out;
  HtmlCleaner first;
  first.clean("<pre>", out);
  first.endLine(out);
  HtmlCleaner second;
  second.clean("a   b", out);
  EXPECT_EQ(out, "<pre>a b");
}

// Spaces that may yet be dropped are held back and not written, so the output is already right
// when no endLine() follows. The four lines stop in text, in a tag, in a kept element and in a
// quoted value; the last two write their spaces at once.
TEST(HtmlCleaner, EndLineWritesNothingAndEndOfFileNeedsNone) {
  for (std::string_view line : {"a   ", "<a   ", "<pre>  x  ", "<a title=\"  "}) {
    HtmlCleaner withEnd, without;
    std::string a, b;
    withEnd.clean(line, a);
    withEnd.endLine(a);
    without.clean(line, b);
    EXPECT_EQ(a, b) << line;
  }
}

// A long run of spaces held back across many parts inside a tag is written
// whole when the line goes on, and dropped whole when it ends.
TEST(HtmlCleaner, SpacesHeldInsideATagAcrossManyParts) {
  // The held run is 1000 parts of three spaces, 3000 in all, and has to be remembered between
  // calls, as no single part contains it.
  for (bool goesOn : {true, false}) {
    HtmlCleaner cleaner;
    std::string out;
    cleaner.clean("<a", out);
    for (int k = 0; k < 1000; ++k) cleaner.clean("   ", out);
    if (goesOn) cleaner.clean("b>", out);
    cleaner.endLine(out);
    EXPECT_TRUE(sameBytes(out, goesOn ? "<a" + std::string(3000, ' ') + "b>" : "<a"));
  }
}

// Random pages rich in the bytes the tokenizer looks at.
std::string randomPage(std::mt19937& rng) {
  // The pieces also join into markup that none of them holds, and often leave a quote, comment or
  // element open, so that later lines are read in that state. None holds a CR, which lets a test
  // replace each LF by a line end of its choice.
  static const std::vector<std::string> pieces = {
      " ",           "  ",        "        ",   "\n",         "\n  ",
      "<",           ">",         "a",          "\t",         "\"",
      "'",           "=",         "/",          "-",          "!",
      "]",           "x  y",      "<p>",        "</p>",       "<a href=",
      "<pre>",       "</pre>",    "<PRE ",      "<script>",   "</script>",
      "<!--",        "-->",       "<style>",    "</style>",   "<textarea>",
      "</textarea>", "<![CDATA[", "]]>",        "<!DOCTYPE ", "<?",
      "</",          "<listing>", "</listing>", "\xa0",       "\xe4\xb8\xad",
      "<xmp>",       "</xmp>",
  };
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(0, 400);
  std::string page;
  for (int k = count(rng); k > 0; --k) page += pieces[pick(rng)];
  return page;
}

// The parameter is the path under test. The scalar path is among the values too; there the
// comparison still checks cuts, windows and repeated cleaning.
class HtmlCleanPaths : public ::testing::TestWithParam<CleanPath> {};

// Every path gives the scalar path's bytes, in one part or in random parts,
// and the result is clean.
TEST_P(HtmlCleanPaths, AgreeWithScalarPathInAnyParts) {
  // A fixed seed, so that a failing page number names the same page on the next run with the same
  // standard library.
  std::mt19937 rng(20250611);
  for (int page = 0; page < 500; ++page) {
    const std::string text = randomPage(rng);
    std::string expected;
    {
      // The block ends this selection before the path under test is selected.
      PathSelection scalar(CleanPath::kScalar);
      expected = cleanText(text);
    }
    PathSelection selection(GetParam());
    // GTEST_SKIP returns from the test, so on a processor without the path this happens at the
    // first page.
    if (!selection.selected()) GTEST_SKIP() << "this processor lacks " << pathName(GetParam());
    std::vector<size_t> cuts;
    std::uniform_int_distribution<size_t> at(0, text.size());
    for (int k = 0; k < 6; ++k) cuts.push_back(at(rng));
    // cleanText needs its cuts ascending. Equal ones are welcome, as they give empty parts.
    std::sort(cuts.begin(), cuts.end());
    ASSERT_TRUE(sameBytes(cleanText(text), expected)) << "page " << page;
    ASSERT_TRUE(sameBytes(cleanText(text, cuts), expected)) << "page " << page;
    ASSERT_TRUE(sameBytes(cleanText(expected), expected)) << "page " << page;
  }
}

// Each snippet at every offset of a long line, so that every byte of it
// meets the edges of the blocks the faster paths read, and at the end of the
// line.
TEST_P(HtmlCleanPaths, AgreeWithScalarPathAtEveryOffset) {
  // Chosen for the places where a quote does or does not open a value, for names that begin like a
  // kept one, and for line ends within tags, values, comments and kept elements. Some leave a tag
  // or value open on purpose.
  const std::vector<std::string> snippets = {
      "a  <b>  c",
      "<p class=\"x\"  id='y'>  t  </p>",
      "</tle=\"x>\");  --> z",
      "<a title=\"a > b  c\">  d",
      "<a b=c\"d\">  e",
      "<a ='x'>  f",
      "<a x=\"1\"=\"2\">  g",
      "<a x=y=\"z\">  h",
      "<a=\"b>  i  \"",
      "< b  c",
      "<1  x",
      "<!--  <p>  -->  j",
      "<pre>  k  </pre>  l",
      "<PRE id=\"p\">  m  </PRE >  n",
      "<textarea>  o  </textarea>  p",
      "<script> q  </script>  r",
      "<li>  s  </li>  <strong>  t",
      "<a href=\"x.html\">u  v</a>",
      "<br/>  w  <img src='y' alt=\"it's\">  x",
      "<a\tb=\"1\"\nc='2'>  y",
      "<listing>  z  </listing>  0",
      "<style>  a  </style  >  1",
      "<xmp>  <b>  </xmp>  2",
      "<a title='x=\"y\"'>  3",
      "</p   >  4",
      "<ab<!-c=\"x >  5",
      "<a\x01b=\"x >  6",
      "<a  \n  href=\"x\"   \n  >  7  \n  8",
      "a   \n   b  \n\n  <b>  9  </b>  \n",
      "<p title=\"  \n  \">  c  \n  <br/>  \n",
      "<pre>  d  \n  e  </pre>  \n  f  \n",
      "<!--  g  \n  -->  h  \n",
      "<a\n=\"i\">  j  \n",
      "<script>  k  \n  </script>  l  \n",
  };
  PathSelection selection(GetParam());
  if (!selection.selected()) GTEST_SKIP() << "this processor lacks " << pathName(GetParam());
  for (const std::string& snippet : snippets) {
    // Shifts of 0 to 139 bytes bring each snippet to every position within a block of 16, 32 or 64
    // bytes, and across more than one such block.
    for (size_t offset = 0; offset < 140; ++offset) {
      // The empty tail puts the snippet at the end of its line, where fewer bytes than a block may
      // be left. The other gives the block loops more text, with double spaces that must be
      // collapsed or kept according to how the snippet ended.
      for (const char* tail :
           {"", "  after   the  snippet  and  more  text  to  read  in  blocks"}) {
        // At every third shift a space comes before the snippet, to start or lengthen a run there.
        // The second copy, on a line of its own, is read in the state the first one left, so a
        // wrong state shows in the bytes.
        const std::string text = std::string(offset, 'a') + (offset % 3 == 0 ? " " : "") + snippet +
                                 tail + "\n" + snippet;
        std::string expected;
        {
          PathSelection scalar(CleanPath::kScalar);
          expected = cleanText(text);
        }
        // The scalar selection has ended by now; selecting again makes sure that the calls below
        // run on the path under test.
        PathSelection again(GetParam());
        ASSERT_TRUE(sameBytes(cleanText(text), expected))
            << "snippet " << snippet << " at " << offset;
        // And as lines, the LF kept or written as CR LF, many in one pass.
        ASSERT_TRUE(sameBytes(cleanAsLines(text, LineEnds::kKeep), expected))
            << "snippet " << snippet << " at " << offset << " as lines";
        // Under kSystem an LF alone would be an ordinary byte, so each one, those inside the
        // snippets included, becomes CR LF in both the input and the expected text.
        const std::string crlf = withLineEnds(text, "\r\n");
        ASSERT_TRUE(
            sameBytes(cleanAsLines(crlf, LineEnds::kSystem), withLineEnds(expected, "\r\n")))
            << "snippet " << snippet << " at " << offset << " as CR LF lines";
      }
    }
  }
}

// Random pages with every kind of line end, whole lines at once and in
// windows, against the scalar path line by line.
TEST_P(HtmlCleanPaths, LinesAgreeWithScalarPathLineByLine) {
  PathSelection selection(GetParam());
  if (!selection.selected()) GTEST_SKIP() << "this processor lacks " << pathName(GetParam());
  std::mt19937 rng(20250612);
  // Three of the ends bring spaces that must go or stay by context. A "\r" drawn right before a
  // "\n" merges with it into one CR LF, which the reference and the cleaner must both see as a
  // single end.
  const std::string lineEnds[] = {"\n", "\r\n", "\r", "  \r\n", " \n", "   \r"};
  std::uniform_int_distribution<size_t> pickEnd(0, std::size(lineEnds) - 1);
  std::uniform_int_distribution<size_t> linesEach(1, 9);
  for (int page = 0; page < 400; ++page) {
    std::string text;
    for (char c : randomPage(rng)) {
      if (c == '\n') {
        text += lineEnds[pickEnd(rng)];
      } else {
        text += c;
      }
    }
    for (LineEnds ends : {LineEnds::kSystem, LineEnds::kKeep}) {
      SCOPED_TRACE(testing::Message()
                   << "page " << page << (ends == LineEnds::kKeep ? " kept" : ""));
      const std::string expected = cleanLineByLine(text, ends);
      int64_t added = 0;
      // Once with all whole lines in one call and into a string, then in windows of one to nine
      // lines through an output. Both must give the same bytes.
      ASSERT_TRUE(sameBytes(cleanAsLines(text, ends, 0, false, &added), expected));
      ASSERT_TRUE(sameBytes(cleanAsLines(text, ends, linesEach(rng), true), expected));
      int64_t lone = 0;
      for (size_t k = 0; k < text.size(); ++k) {
        // Counts each CR that no LF follows, one at the very end included. "a\r\r\nb\r" has two:
        // the first, followed by another CR, and the last.
        lone += text[k] == '\r' && (k + 1 == text.size() || text[k + 1] != '\n');
      }
      EXPECT_EQ(added, ends == LineEnds::kSystem ? lone : 0);
    }
  }
}

// Through a CleanOutput, whose room is bounded, whole lines go in windows:
// a CR LF at a window's edge stays one line end, and a line longer than a
// window, or a run of spaces in a tag longer than the room, goes in parts.
TEST(HtmlCleaner, LinesBeyondTheOutputsRoom) {
  const size_t half = CleanOutput::kMaxRoom / 2;
  std::vector<std::string> texts;
  // The first line grows a byte at a time across half the room. When first is half - 3, its CR is
  // the last byte before that offset and its LF the first byte after it.
  for (size_t first = half - 40; first < half + 8; ++first) {
    texts.push_back(std::string(first, 'x') + "  \r\n  <b>  a  </b>  \r\nz  \r\n");
  }
  std::string page;
  while (page.size() < 3 * half) page += "<li>  <a href=\"x\">a   b</a>  </li>  \r\n";
  texts.push_back(page);
  // One line far longer than half the room, made of spaces: in text the run shrinks to one space,
  // while in the next case the tag's run is held back and dropped at the line end.
  texts.push_back("a" + std::string(3 * half, ' ') + "b\r\n" + page);
  texts.push_back("<a" + std::string(3 * half, ' ') + "\r\n" + page);
  // A long line of bytes that all stay, and an unfinished last line that goes through clean() and
  // the same output.
  texts.push_back("<p>" + std::string(3 * half, 'y') + "  \r\n" + page + "<p>  x  ");
  for (const std::string& text : texts) {
    for (LineEnds ends : {LineEnds::kSystem, LineEnds::kKeep}) {
      ASSERT_TRUE(sameBytes(cleanAsLines(text, ends, 0, true), cleanLineByLine(text, ends)))
          << text.size() << " bytes" << (ends == LineEnds::kKeep ? ", kept" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HtmlCleaner, HtmlCleanPaths,
                         ::testing::Values(CleanPath::kScalar, CleanPath::kSse2, CleanPath::kAvx2,
                                           CleanPath::kAvx512),
                         [](const auto& info) { return std::string(pathName(info.param)); });

}  // namespace
}  // namespace quorvin
