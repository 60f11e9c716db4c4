#include "engine/line_cleaner.h"
#include "engine/clean_path.h"
#include "tests/engine/clean_paths.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace quorvin {
namespace {

using test::pathName;
using test::PathSelection;

// The cleaning rules written out byte by byte, as the reference the fast
// implementation must agree with.
std::string referenceClean(const std::string& line, bool markup, CleanState& state) {
  // Trims in both modes, and spaces only: "abc \t" keeps its end because the tab stops the loop.
  size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') --end;
  std::string text = line.substr(0, end);
  if (!markup) return text;
  std::string upper = text;
  // Changes the ASCII letters alone, so that bytes from 0x80 up are never taken for letters of the
  // word.
  for (char& b : upper) {
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 0x20);
  }
  // One flip for a line, however often the word occurs: "<script src=a.js></script>" leaves
  // InScript true. As the flip comes before the choice below, an opening line is already kept and
  // a closing line is already collapsed.
  if (upper.find("SCRIPT") != std::string::npos) state.InScript = !state.InScript;
  // Returns before the loop below, so a "<" or ">" on a script line leaves InTag as it was.
  if (state.InScript) return text;
  std::string result;
  // Starts afresh on each line but is not reset by the bytes of a tag: in "a  <b>  c" the spaces
  // after the tag continue the run before it, which gives "a <b>c".
  int spaceRun = 0;
  for (char b : text) {
    // Set before the byte is handled and cleared after it, so that "<" and ">" are themselves
    // copied as part of the tag. A ">" outside a tag is an ordinary byte and ends a run.
    if (b == '<') state.InTag = true;
    if (state.InTag) {
      result += b;
    } else if (b == ' ') {
      ++spaceRun;
      if (spaceRun == 1) result += ' ';
    } else {
      spaceRun = 0;
      result += b;
    }
    if (b == '>') state.InTag = false;
  }
  return result;
}

// One line with the state before and after it, since the same bytes clean differently inside a tag
// or a script.
struct Case {
  const char* name;
  bool inTagBefore;
  bool inScriptBefore;
  std::string line;
  std::string cleaned;
  bool inTagAfter;
  bool inScriptAfter;
};

// Found by argument-dependent lookup, so it must stay in the namespace of Case; it makes
// GoogleTest print the name and not the raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Selects a path of the cleaner for one test, and puts the one chosen at
// start back afterwards.
class MarkupCases : public ::testing::TestWithParam<std::tuple<Case, CleanPath>> {};

// Each case on every path, also after a run of letters that leaves the state
// as it was, so that its bytes fall into the blocks of the SSE2 and AVX2
// passes and across their edges rather than only into their tails.
TEST_P(MarkupCases, CleansLineAndCarriesState) {
  const auto& [c, path] = GetParam();
  PathSelection selection(path);
  if (!selection.selected()) GTEST_SKIP() << "this processor lacks " << pathName(path);
  // 13 letters put the line across the edge of a 16-byte block, 40 start it inside the second
  // 32-byte block, and 61 put it across offset 64.
  for (size_t letters : {0, 13, 40, 61}) {
    SCOPED_TRACE(letters);
    const std::string before(letters, 'a');
    // Built anew for each length, as the call below changes it.
    CleanState state{c.inTagBefore, c.inScriptBefore};
    EXPECT_EQ(cleanLine(before + c.line, true, state), before + c.cleaned);
    EXPECT_EQ(state.InTag, c.inTagAfter);
    EXPECT_EQ(state.InScript, c.inScriptAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    LineCleaner, MarkupCases,
    ::testing::Combine(
        ::testing::Values(
            Case{"RunsAndEnds", false, false, "  Hello   world  ", " Hello world", false, false},
            Case{"OnlySpaces", false, false, "      ", "", false, false},
            Case{"Empty", false, false, "", "", false, false},
            Case{"TagKeptWhole", false, false, "<p   align=center>  text   here </p>  ",
                 "<p   align=center> text here </p>", false, false},
            Case{"SpaceTagSpace", false, false, "a  <b>  c", "a <b>c", false, false},
            Case{"ByteTagSpace", false, false, "a<b>  c", "a<b> c", false, false},
            Case{"CloseOutsideTag", false, false, "x >  y", "x > y", false, false},
            Case{"TagOpensAcrossLine", false, false, "<a  href=x", "<a  href=x", true, false},
            Case{"TagClosesOnNextLine", true, false, "   title=y>   go   ", "   title=y> go", false,
                 false},
            Case{"TagMiddleLineKept", true, false, "   a  b   c", "   a  b   c", true, false},
            Case{"SingleTagWithSpaces", false, false, "<td  width=10>", "<td  width=10>", false,
                 false},
            Case{"TabAtEnd", false, false, "abc \t", "abc \t", false, false},
            Case{"SpacesThenTabAtEnd", false, false, "a  b   \t", "a b \t", false, false},
            Case{"TagBytesDoNotResetRun", false, false, "a <x> <y>  b", "a <x><y>b", false, false},
            Case{"NestedOpenInTag", false, false, "<a <b>  c> d", "<a <b> c> d", false, false},
            Case{"OtherBytesResetRun", false, false, std::string("a \0 \x80  \xff \n  b", 13),
                 std::string("a \0 \x80 \xff \n b", 11), false, false},
            Case{"SpaceBeforeInnerLfStays", false, false, "a  \n  b  ", "a \n b", false, false},
            Case{"LearnJavaScript", false, false, "Learn  JavaScript  today",
                 "Learn  JavaScript  today", false, true},
            Case{"ScriptWordTwiceFlipsOnce", false, false, "<SCRIPT LANGUAGE=JavaScript>",
                 "<SCRIPT LANGUAGE=JavaScript>", false, true},
            Case{"OpenAndCloseOnOneLine", false, false, "<script src=a.js></script>  ",
                 "<script src=a.js></script>", false, true},
            Case{"ScriptLineKept", false, true, "  var  a = 1;   ", "  var  a = 1;", false, true},
            Case{"ClosingLineCollapsed", false, true, "</SCRIPT>  x   y", "</SCRIPT> x y", false,
                 false},
            Case{"MixedCaseWord", false, true, "</sCrIpT>  ", "</sCrIpT>", false, false},
            Case{"ScriptLineLeavesTagOpen", false, true, "if (a <b) x  y", "if (a <b) x  y", false,
                 true},
            Case{"ScriptLineLeavesTagClosed", true, true, "a > b  c", "a > b  c", true, true},
            Case{"TagCarriedIntoScriptEnd", true, true, "x  > </script>  a  b", "x  > </script>a b",
                 false, false},
            Case{"WordAcrossTagBoundary", false, false, "<scr>ipt  a", "<scr>ipt a", false, false},
            Case{"DoubleByteWordLetters", false, false, "\xa4Scr\xe9pt  a", "\xa4Scr\xe9pt a",
                 false, false},
            Case{"HighBytesNotUppercased", false, false, "\xf3\xe3\xf2\xe9\xf0\xf4  a",
                 "\xf3\xe3\xf2\xe9\xf0\xf4 a", false, false},
            Case{"WordAtVeryEnd", false, false, "0123456789012345678901234567890123456789  script",
                 "0123456789012345678901234567890123456789  script", false, true}),
        ::testing::Values(CleanPath::kScalar, CleanPath::kSse2, CleanPath::kAvx2,
                          CleanPath::kAvx512)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + pathName(std::get<1>(info.param));
    });

TEST(LineCleaner, DoubleByteWithAsciiSecondByteTakesPartInWord) {
  // 0xB2 'S' is one double-byte character; its second byte counts as an S.
  CleanState state;
  // The word is searched for by bytes, without regard to double-byte characters, so this line
  // counts as script and keeps both its spaces.
  EXPECT_EQ(cleanLine("\xb2Script  a", true, state), "\xb2Script  a");
  EXPECT_TRUE(state.InScript);
}

TEST(LineCleaner, ScriptBlockAcrossLines) {
  struct Step {
    std::string line;
    std::string cleaned;
    bool inScriptAfter;
  };
  const std::vector<Step> steps = {
      {"<SCRIPT LANGUAGE=JavaScript>", "<SCRIPT LANGUAGE=JavaScript>", true},
      {"  var  a = 1;   ", "  var  a = 1;", true},
      {"</SCRIPT>  ", "</SCRIPT>", false},
      {"<p>  next  </p>", "<p> next </p>", false},
  };
  // One state for all steps, in order. The first line flips InScript on, the second has no word
  // and is kept, and the third flips it off, so that the fourth is collapsed again.
  CleanState state;
  for (const Step& s : steps) {
    EXPECT_EQ(cleanLine(s.line, true, state), s.cleaned) << s.line;
    EXPECT_EQ(state.InScript, s.inScriptAfter) << s.line;
    EXPECT_FALSE(state.InTag) << s.line;
  }
}

// The "<" of the first line sets InTag, which keeps the leading spaces of the next two lines until
// the ">" after width=3 clears it. The run after that starts at zero, so one space stays before c.
TEST(LineCleaner, TagSpanningThreeLinesCopiedWhole) {
  CleanState state;
  EXPECT_EQ(cleanLine("a   <img  src=x", true, state), "a <img  src=x");
  EXPECT_EQ(cleanLine("    alt=\"a   b\"", true, state), "    alt=\"a   b\"");
  EXPECT_EQ(cleanLine("   width=3>   c   d", true, state), "   width=3> c d");
  EXPECT_FALSE(state.InTag);
}

// Without markup the word script flips nothing and "<" opens nothing. All four starting states are
// tried, to show that none alters the trimming or is altered by it.
TEST(LineCleaner, PlainModeOnlyTrimsAndLeavesStateAlone) {
  struct Row {
    std::string line;
    std::string cleaned;
  };
  const std::vector<Row> rows = {
      {"  a   b  ", "  a   b"},
      {"      ", ""},
      {"", ""},
      {"abc \t", "abc \t"},
      {"<a  b  script", "<a  b  script"},
      {"a  \n  ", "a  \n"},
      {std::string("\0  ", 3), std::string("\0", 1)},
  };
  for (bool inTag : {false, true}) {
    for (bool inScript : {false, true}) {
      for (const Row& r : rows) {
        CleanState state{inTag, inScript};
        EXPECT_EQ(cleanLine(r.line, false, state), r.cleaned);
        EXPECT_EQ(state.InTag, inTag);
        EXPECT_EQ(state.InScript, inScript);
      }
    }
  }
}

TEST(LineCleaner, BufferFormReusesOutAndMatchesReturningForm) {
  // Longer than any result here, so stale bytes would show if the call did not also shorten the
  // string.
  std::string out(1000, 'x');
  CleanState a, b;
  // The run before the tag has already given its one space, so the three after "<b  c>" vanish.
  cleanLine("  a   <b  c>   d  ", true, a, out);
  EXPECT_EQ(out, " a <b  c>d");
  EXPECT_EQ(out, cleanLine("  a   <b  c>   d  ", true, b));
  cleanLine("q   ", false, a, out);
  EXPECT_EQ(out, "q");
  // A line that is a view into out itself.
  out = "  x   y  ";
  // The line's bytes lie in the very string that receives the result, so the call must not
  // overwrite or release them before it has read them.
  cleanLine(out, true, a, out);
  EXPECT_EQ(out, " x y");
}

class CleanPaths : public ::testing::TestWithParam<CleanPath> {};

// Random lines rich in the bytes the rules look at, in sequences that share
// one state, compared with the reference in both modes, through the string
// form and the form that writes into a plain buffer. Long lines take the
// block paths; short ones the byte-by-byte tails.
TEST_P(CleanPaths, AgreesWithReferenceOnRandomLines) {
  PathSelection selection(GetParam());
  if (!selection.selected()) GTEST_SKIP() << "this processor lacks " << pathName(GetParam());
  // Makes sure the path is really in use; otherwise the comparison could pass without testing it.
  ASSERT_EQ(selectedCleanPath(), GetParam());
  std::mt19937 rng(20240611);
  const std::vector<std::string> pieces = {
      " ",      "  ",     "    ",
      "<",      ">",      "a",
      "Z",      "\t",     std::string(1, '\0'),
      "\n",     "\x80",   "\xff",
      "\xb2",   "script", "SCRIPT",
      "ScRiPt", "scrip",  "t",
      "<p>",    "</a>",   "<a href=x",
      "text ",  "a  b",   "<!-- ",
      " -->",   "\xa0",   "s",
  };
  std::uniform_int_distribution<int> pick(0, static_cast<int>(pieces.size()) - 1);
  std::uniform_int_distribution<int> lengths(0, 60);
  // Gives about one line in ten forty times its drawn length, up to 2400 pieces, for long
  // stretches in the block loops.
  std::uniform_int_distribution<int> longer(0, 9);
  std::string out;
  std::vector<char> buffer;
  for (int file = 0; file < 400; ++file) {
    for (bool markup : {true, false}) {
      // One state for each of the two forms and one for the reference, fed by its own calls alone.
      // They last for 30 lines, so a slip in one shows on that line or a later one.
      CleanState fast, slow, direct;
      for (int lineNo = 0; lineNo < 30; ++lineNo) {
        int count = lengths(rng) * (longer(rng) == 0 ? 40 : 1);
        std::string line;
        for (int k = 0; k < count; ++k) line += pieces[static_cast<size_t>(pick(rng))];
        std::string expected = referenceClean(line, markup, slow);
        cleanLine(line, markup, fast, out);
        ASSERT_EQ(out, expected) << "file " << file << " line " << lineNo;
        ASSERT_EQ(fast.InTag, slow.InTag);
        ASSERT_EQ(fast.InScript, slow.InScript);
        // Guard bytes beyond the promised slack show a write past it.
        buffer.assign(line.size() + kCleanSlack + 8, '#');
        // This form returns the length and the buffer has no other end mark, so only the first n
        // bytes are compared.
        size_t n = cleanLine(line, markup, direct, buffer.data());
        ASSERT_EQ(std::string(buffer.data(), n), expected) << "file " << file << " line " << lineNo;
        ASSERT_EQ(std::string(buffer.end() - 8, buffer.end()), "########");
        ASSERT_EQ(direct.InTag, slow.InTag);
        ASSERT_EQ(direct.InScript, slow.InScript);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LineCleaner, CleanPaths,
                         ::testing::Values(CleanPath::kScalar, CleanPath::kSse2, CleanPath::kAvx2,
                                           CleanPath::kAvx512),
                         [](const auto& info) { return std::string(pathName(info.param)); });

}  // namespace
}  // namespace quorvin
