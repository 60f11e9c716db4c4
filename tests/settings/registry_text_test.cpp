/*
 * Checks the text form of registry keys in both directions. Some tests compare formatRegistryText
 * with literal text, some give parseRegistryText hand-edited, repeated or malformed lines, and
 * others write a RegistryText, parse the result and require an equal structure back. Data in these
 * structures is raw bytes, so strings carry their closing zero and numbers are stored lowest byte
 * first. A parse that fails is judged by its line number and a fragment of its message.
 */
#include "platform/posix/registry_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/registry.h"
#include "tests/support/same_bytes.h"

namespace quorvin::platform {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

// Takes ints so that zeros and values above 0x7f can be listed plainly; each is narrowed to one
// char. bytes({0x0c, 0, 0, 0}) is a string of length four, where a plain literal would end at its
// first zero.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

RegistryText oneKey(std::vector<RegistryTextValue> values) {
  return {{{"HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin", std::move(values)}}};
}

TEST(RegistryText, WritesEachTypeInItsOwnForm) {
  // A short form is used just when it can hold the data exactly. Four bytes 0c 00 00 00 become
  // dword:0000000c, but a dword of one byte falls back to hex(4):01. A quoted string implies a
  // closing zero, so "no zero", which lacks one, is spelled out as hex(1). The value with an empty
  // name is written as @.
  RegistryText text = oneKey({
      {"name", reg::kDword, bytes({0x0c, 0, 0, 0})},
      {"dir", reg::kSz, "C:\\MY DOCUMENTS\0"s},
      {"x", reg::kExpandSz, "A\0"s},
      {"say \"hi\"", reg::kSz, "\0"s},
      {"", reg::kBinary, bytes({0xde, 0xad})},
      {"q", reg::kQword, bytes({1, 0, 0, 0, 0, 0, 0, 0})},
      {"short", reg::kDword, bytes({1})},
      {"raw", reg::kSz, "no zero"},
  });
  EXPECT_EQ(formatRegistryText(text),
            "REGEDIT4\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\n"
            "\"name\"=dword:0000000c\n"
            "\"dir\"=\"C:\\\\MY DOCUMENTS\"\n"
            "\"x\"=hex(2):41,00\n"
            "\"say \\\"hi\\\"\"=\"\"\n"
            "@=hex:de,ad\n"
            "\"q\"=hex(b):01,00,00,00,00,00,00,00\n"
            "\"short\"=hex(4):01\n"
            "\"raw\"=hex(1):6e,6f,20,7a,65,72,6f\n"
            "\n");
}

// A long byte list breaks where regedit breaks it: after the comma that
// passes column 76, the next line indented by two spaces.
TEST(RegistryText, LongByteListsWrapAtRegeditsColumn) {
  // The product passes 255 and is cut to one byte, so i = 37 gives 259, stored as 03. In the
  // expected text the opening `"bin"=hex:` takes 10 columns and each byte with its comma takes 3:
  // 22 bytes end exactly at 76, so a 23rd is added and the row breaks at 79. Later rows start with
  // two spaces and break after 25 bytes, at 77.
  std::string data;
  for (int i = 0; i < 90; ++i) data += static_cast<char>(i * 7);
  EXPECT_EQ(formatRegistryText(oneKey({{"bin", reg::kBinary, data}})),
            "REGEDIT4\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\n"
            "\"bin\"=hex:00,07,0e,15,1c,23,2a,31,38,3f,46,4d,54,5b,62,69,70,77,7e,85,8c,93,9a,\\\n"
            "  a1,a8,af,b6,bd,c4,cb,d2,d9,e0,e7,ee,f5,fc,03,0a,11,18,1f,26,2d,34,3b,42,49,\\\n"
            "  50,57,5e,65,6c,73,7a,81,88,8f,96,9d,a4,ab,b2,b9,c0,c7,ce,d5,dc,e3,ea,f1,f8,\\\n"
            "  ff,06,0d,14,1b,22,29,30,37,3e,45,4c,53,5a,61,68,6f\n"
            "\n");
}

TEST(RegistryText, EachKeyIsWrittenAsItsOwnLinesWhereTheWholeSaysItStarts) {
  RegistryText text = {{
      {"HKEY_CURRENT_USER\\A", {{"x", reg::kDword, bytes({1, 0, 0, 0})}}},
      {"HKEY_CURRENT_USER\\B", {}},
      {"HKEY_CURRENT_USER\\C",
       {{"", reg::kBinary, std::string(40, '\x7f')}, {"s", reg::kSz, "\0"s}}},
  }};
  // The 99 is a leftover entry that must be gone afterwards: the call replaces the contents of the
  // vector and does not add to them, or the size would be four.
  std::vector<size_t> starts = {99};
  const std::string whole = formatRegistryText(text, &starts);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0], std::string("REGEDIT4\n\n").size());
  for (size_t i = 0; i < starts.size(); ++i) {
    // A key's text runs up to the start of the next key, and for the last key to the end of the
    // whole. The pieces therefore leave no gap, and the blank line after a key, even one without
    // values, belongs to that key.
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : whole.size();
    EXPECT_EQ(whole.substr(starts[i], end - starts[i]), formatRegistryTextKey(text.keys[i]));
  }
}

TEST(RegistryText, EveryTypeAndByteComesBackExactly) {
  // Holds each of the 256 byte values once, so zero, quote, backslash and both line end characters
  // all pass through the writer and the parser.
  const std::string all = [] {
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
  }();
  // Several entries differ only in ways a careless text form would lose: data of no bytes against
  // a single zero, a string with a zero inside, one with a line break, and a type number that has
  // no name here. Order of keys and values counts too, since the whole structures are compared.
  RegistryText text = {{
      {"HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin",
       {
           {"sz", reg::kSz, "caf\xe9 \\\\server\\\"share\"\0"s},
           {"empty sz", reg::kSz, "\0"s},
           {"no terminator", reg::kSz, ""},
           {"inner zero", reg::kSz, "a\0b\0"s},
           {"line break", reg::kSz, "a\r\nb\0"s},
           {"expand", reg::kExpandSz, "%PATH%\0"s},
           {"all bytes", reg::kBinary, all},
           {"empty binary", reg::kBinary, ""},
           {"dword", reg::kDword, bytes({0xff, 0xfe, 0x00, 0x80})},
           {"big endian", reg::kDwordBigEndian, bytes({0, 0, 0, 1})},
           {"multi", reg::kMultiSz, "a\0b\0\0"s},
           {"none", reg::kNone, ""},
           {"odd type", 0x12345678, "z"},
           {"", reg::kSz, "default\0"s},
           {"\xff\x01 name ;=[]", reg::kDword, bytes({1, 2, 3, 4})},
       }},
      {"HKEY_CURRENT_USER\\Software\\Other", {}},
      {"HKEY_LOCAL_MACHINE\\Software\\Ostrevel\\Quorvin",
       {{"BAK", reg::kDword, bytes({1, 0, 0, 0})}}},
  }};
  std::string written = formatRegistryText(text);
  RegistryTextParse back = parseRegistryText(written);
  ASSERT_TRUE(back.ok) << back.line << ": " << back.error << "\n" << written;
  EXPECT_EQ(back.text, text);
  // Long byte lists are wrapped, as regedit wraps them.
  for (size_t start = 0, end; (end = written.find('\n', start)) != std::string::npos;
       start = end + 1)
    EXPECT_LE(end - start, 80u) << written.substr(start, end - start);
}

TEST(RegistryText, RandomTextsComeBackExactly) {
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 random(20240229);
  auto someBytes = [&](size_t most) {
    // The remainder is taken by most + 1, so lengths run from 0 to most inclusive and empty names
    // and empty data also occur.
    std::string s(random() % (most + 1), '\0');
    for (char& c : s) c = static_cast<char>(random() % 256);
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    RegistryText text;
    // Zero keys is one of the outcomes, which tests a text made of the heading alone; likewise a
    // key may get no values.
    const int keys = static_cast<int>(random() % 4);
    for (int k = 0; k < keys; ++k) {
      RegistryTextKey key{"HKEY_CURRENT_USER\\k" + std::to_string(k), {}};
      const int values = static_cast<int>(random() % 6);
      for (int v = 0; v < values; ++v) {
        std::string name = someBytes(6);
        // A name is written between quotes on a single line, so a line end inside it would split
        // that line. Data needs no such care here and keeps its random line ends.
        for (char& c : name)
          if (c == '\r' || c == '\n') c = '_';
        name += std::to_string(v);  // names unique within the key
        // The type is picked without regard to the data, so dwords of odd lengths and strings
        // without a closing zero come up often. The fifth entry is an arbitrary number, to show
        // that types outside the named ones survive.
        const uint32_t types[] = {reg::kSz, reg::kExpandSz, reg::kBinary, reg::kDword,
                                  static_cast<uint32_t>(random())};
        key.values.push_back({name, types[random() % 5], someBytes(70)});
      }
      text.keys.push_back(key);
    }
    RegistryTextParse back = parseRegistryText(formatRegistryText(text));
    ASSERT_TRUE(back.ok) << back.line << ": " << back.error;
    ASSERT_EQ(back.text, text) << formatRegistryText(text);
  }
}

// 100,000 keys, and one key of 100,000 values: what is written comes back
// exactly, and writing it again gives the same bytes.
TEST(RegistryText, ABigTextComesBackExactly) {
  RegistryText text;
  for (int i = 0; i < 100000; ++i) {
    const std::string n = std::to_string(i);
    // The size is split by hand into four bytes, lowest first. For i = 70000, which is 0x11170,
    // they are 70, 11, 01 and 00; i stays below 100,000, so the third byte is at most 1 and the
    // fourth is zero.
    text.keys.push_back({"HKEY_CURRENT_USER\\Software\\Vendor\\Item" + n,
                         {{"Path", reg::kSz, "C:\\docs\\" + n + "\0"s},
                          {"Size", reg::kDword, bytes({i & 0xff, i >> 8 & 0xff, i >> 16, 0})},
                          {"", reg::kBinary, n}}});
  }
  RegistryTextKey wide{"HKEY_CURRENT_USER\\Software\\Wide", {}};
  for (int i = 0; i < 100000; ++i)
    wide.values.push_back({"v" + std::to_string(i), reg::kExpandSz, std::to_string(i) + "\0"s});
  // Placing the wide key in the middle leaves 50,000 keys on each side of it, so a parser that
  // lost its place after many values would show it in the keys that follow.
  text.keys.insert(text.keys.begin() + 50000, wide);

  const std::string written = formatRegistryText(text);
  RegistryTextParse back = parseRegistryText(written);
  ASSERT_TRUE(back.ok) << back.line << ": " << back.error;
  ASSERT_EQ(back.text.keys.size(), text.keys.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two structures of 100,001 keys.
  EXPECT_TRUE(back.text == text);
  EXPECT_TRUE(test::sameBytes(formatRegistryText(back.text), written));
}

// Keys and values named again, in another case, far from where they were
// first written: each stays in its first place with its last data.
TEST(RegistryText, KeysAndValuesWrittenAgainInABigTextJoinTheirFirstPlace) {
  const int keys = 100000;
  std::string text = "REGEDIT4\n";
  for (int i = 0; i < keys; ++i) {
    text += "[HKEY_CURRENT_USER\\Software\\Vendor\\Item" + std::to_string(i) + "]\n";
    text += "\"Name\"=\"" + std::to_string(i) + "\"\n";
  }
  // No new key line comes before these, so all 1000 values join the last key, Item99999, after its
  // "Name".
  for (int i = 0; i < 1000; ++i) text += "\"wide" + std::to_string(i) + "\"=dword:1\n";
  // Touches 101 keys, from 0 to 99700. Each gets its "Name" again with another type, which must
  // replace the string in place, and a value "new", which must go to the end.
  for (int i = 0; i < keys; i += 997) {
    text += "[hkey_current_user\\SOFTWARE\\vendor\\ITEM" + std::to_string(i) + "]\n";
    text += "\"NAME\"=dword:" + std::to_string(i % 10) + "\n\"new\"=\"\"\n";
  }
  for (int i = 999; i >= 0; i -= 3)
    text += "[HKEY_CURRENT_USER\\Software\\Vendor\\Item99999]\n\"WIDE" + std::to_string(i) +
            "\"=dword:2\n";

  RegistryTextParse parsed = parseRegistryText(text);
  ASSERT_TRUE(parsed.ok) << parsed.line << ": " << parsed.error;
  // The repeated key lines, in other case, must not add entries: the count stays that of the first
  // loop.
  ASSERT_EQ(parsed.text.keys.size(), static_cast<size_t>(keys));
  for (int i = 0; i < keys; ++i) {
    const RegistryTextKey& key = parsed.text.keys[i];
    ASSERT_EQ(key.path, "HKEY_CURRENT_USER\\Software\\Vendor\\Item" + std::to_string(i));
    if (i == keys - 1) continue;
    std::vector<RegistryTextValue> expected = {{"Name", reg::kSz, std::to_string(i) + "\0"s}};
    if (i % 997 == 0) {
      // The first spelling, "Name", is kept although the later line said "NAME"; only type and
      // data change. Item997, for example, ends with the dword 7.
      expected[0] = {"Name", reg::kDword, bytes({i % 10, 0, 0, 0})};
      expected.push_back({"new", reg::kSz, "\0"s});
    }
    ASSERT_EQ(key.values, expected) << key.path;
  }
  const std::vector<RegistryTextValue>& last = parsed.text.keys.back().values;
  // One "Name" and 1000 wide values. Every third one was written again from 999 down to 0, yet the
  // order must stay ascending, with data 2 where i divides by 3 and 1 elsewhere.
  ASSERT_EQ(last.size(), 1001u);
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(last[i + 1].name, "wide" + std::to_string(i));
    EXPECT_EQ(last[i + 1].data, bytes({i % 3 == 0 ? 2 : 1, 0, 0, 0}));
  }
}

// Only ASCII letters match without regard to case: bytes one bit apart
// that are not letters ("@" and "`", "[" and "{", 0xC1 and 0xE1) name
// different keys and values, in short names and long ones, in keys of few
// values and of many.
TEST(RegistryText, OnlyAsciiLettersMatchWithoutRegardToCase) {
  const std::string pairs[][2] = {
      {"Mixed", "mIXED"}, {"@", "`"},
      {"[x", "{x"},       {"\xc1", "\xe1"},
      {"^_", "~\x7f"},    {"LongerThanEightBytes\xc9Z", "longerthaneightbytes\xe9z"},
  };
  // Runs parallel to pairs. The last pair is false although its letters match without case,
  // because 0xc9 and 0xe9 differ and are not ASCII letters.
  const bool same[] = {true, false, false, false, false, false};
  for (const int filler : {0, 40}) {
    SCOPED_TRACE(filler);
    std::string text = "REGEDIT4\n";
    for (const auto& pair : pairs) {
      // Both names of the pair become a key, and each key gets both names as values. If the names
      // match, the second key line reopens the first key and the result is one key with one such
      // value; if not, two keys with two values each.
      for (const std::string& name : pair) {
        text += "[HKEY_CURRENT_USER\\" + name + "]\n";
        for (int i = 0; i < filler; ++i) text += "\"f" + std::to_string(i) + "\"=\"\"\n";
        text += "\"" + pair[0] + "\"=\"first\"\n\"" + pair[1] + "\"=\"second\"\n";
      }
    }
    RegistryTextParse parsed = parseRegistryText(text);
    ASSERT_TRUE(parsed.ok) << parsed.line << ": " << parsed.error;
    size_t at = 0;
    for (size_t p = 0; p < std::size(pairs); ++p) {
      SCOPED_TRACE(pairs[p][0]);
      const size_t keys = same[p] ? 1 : 2;
      for (size_t k = 0; k < keys; ++k, ++at) {
        ASSERT_LT(at, parsed.text.keys.size());
        const RegistryTextKey& key = parsed.text.keys[at];
        EXPECT_EQ(key.path, "HKEY_CURRENT_USER\\" + pairs[p][k]);
        EXPECT_EQ(parsed.keys.find(parsed.text.keys, "hkey_current_user\\" + pairs[p][k]), at);
        ASSERT_EQ(key.values.size(), filler + (same[p] ? 1u : 2u));
        // The fillers come first, so index filler is the value first written as pair[0]. It holds
        // "second" if pair[1] matched it and overwrote it, otherwise "first".
        EXPECT_EQ(key.values[filler].data, same[p] ? "second\0"s : "first\0"s);
      }
    }
    EXPECT_EQ(at, parsed.text.keys.size());
  }
}

TEST(RegistryText, ReadsAFileEditedByHand) {
  const std::string text =
      "REGEDIT4  \r\n"
      "; settings of Quorvin\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
      "\"a\"=\"1\"\r\n"
      "   [hkey_current_user\\SOFTWARE\\ostrevel\\quorvin]   \n"
      "  \"BAK\" = DWORD:5\n"
      "\t; a comment between values\n"
      "\"dir\"=hex(2):25,48,\\\n"
      "     4f,4d,45,\\\n"
      "  25,00\n"
      "@=\"default\"\n"
      "\"bak\"=dword:00000001\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\n"
      "\"b\"=hex:\n";
  RegistryTextParse parsed = parseRegistryText(text);
  ASSERT_TRUE(parsed.ok) << parsed.line << ": " << parsed.error;
  // "BAK" keeps its place and spelling but takes the 1 from the later "bak" line. The three hex
  // rows join into 25 48 4f 4d 45 25 00, which is %HOME% and its zero. The second section for
  // Other adds "b" to the key already there.
  RegistryText expected = {{
      {"HKEY_CURRENT_USER\\Software\\Other", {{"a", reg::kSz, "1\0"s}, {"b", reg::kBinary, ""}}},
      {"hkey_current_user\\SOFTWARE\\ostrevel\\quorvin",
       {{"BAK", reg::kDword, bytes({1, 0, 0, 0})},
        {"dir", reg::kExpandSz, "%HOME%\0"s},
        {"", reg::kSz, "default\0"s}}},
  }};
  EXPECT_EQ(parsed.text, expected);
}

// line counts from 1, and error is only a fragment that the message must contain.
struct Malformed {
  std::string text;
  int line;
  std::string error;
};

class RegistryTextMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(RegistryTextMalformed, NamesTheLine) {
  RegistryTextParse parsed = parseRegistryText(GetParam().text);
  EXPECT_FALSE(parsed.ok);
  EXPECT_EQ(parsed.line, GetParam().line);
  EXPECT_THAT(parsed.error, HasSubstr(GetParam().error));
}

const std::string kTop = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\n";
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryTextMalformed,
    ::testing::Values(Malformed{"", 1, "REGEDIT4"},
                      Malformed{"Windows Registry Editor Version 5.00\n", 1, "REGEDIT4"},
                      Malformed{"REGEDIT4\n\"BAK\"=dword:1\n", 2, "before the first [key]"},
                      Malformed{"REGEDIT4\n[HKEY_CURRENT_USER\\Software\n", 2, "closing ]"},
                      Malformed{"REGEDIT4\n[HKEY_CURRENT_USER\\\\Software]\n", 2, "empty name"},
                      Malformed{"REGEDIT4\n[]\n", 2, "empty key path"},
                      Malformed{"REGEDIT4\n[-HKEY_CURRENT_USER\\x]\n", 2, "removing a key"},
                      Malformed{kTop + "\"BAK\"=-\n", 4, "removing a value"},
                      Malformed{kTop + "BAK=dword:1\n", 4, "expected a [key] line"},
                      Malformed{kTop + "\"BAK=dword:1\n", 4, "closing quote"},
                      Malformed{kTop + "\"BAK\" dword:1\n", 4, "expected ="},
                      Malformed{kTop + "\"BAK\"=\n", 4, "without data"},
                      Malformed{kTop + "\"dir\"=\"C:\\TEMP\"\n", 4, "\\T in a quoted string"},
                      Malformed{kTop + "\"dir\"=\"x\" y\n", 4, "after the closing quote"},
                      Malformed{kTop + "\"BAK\"=dword:123456789\n", 4, "1 to 8 hex digits"},
                      Malformed{kTop + "\"BAK\"=dword:\n", 4, "1 to 8 hex digits"},
                      Malformed{kTop + "\"BAK\"=qword:1\n", 4, "unknown kind of data"},
                      Malformed{kTop + "\"x\"=hex(2:41\n", 4, "hex( must be"},
                      Malformed{kTop + "\"x\"=hex(g):41\n", 4, "hex( must be"},
                      Malformed{kTop + "\"x\"=hex:411\n", 4, "hex pairs"},
                      Malformed{kTop + "\"x\"=hex:41 42\n", 4, "hex pairs"},
                      Malformed{kTop + "\"x\"=hex:41,\n", 4, "ending in a comma"},
                      Malformed{kTop + "\"x\"=hex:41,\\\n  42,\\\n  zz\n", 6, "hex pairs"},
                      Malformed{kTop + "\"x\"=hex:41,\\\n", 4, "past the end"}));

}  // namespace
}  // namespace quorvin::platform
