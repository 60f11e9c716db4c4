#include "platform/registry_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/registry.h"

namespace quorvin::platform {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

RegistryText oneKey(std::vector<RegistryTextValue> values) {
  return {{{"HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin", std::move(values)}}};
}

TEST(RegistryText, WritesEachTypeInItsOwnForm) {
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

TEST(RegistryText, EveryTypeAndByteComesBackExactly) {
  const std::string all = [] {
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
  }();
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
  std::mt19937 random(20240229);
  auto someBytes = [&](size_t most) {
    std::string s(random() % (most + 1), '\0');
    for (char& c : s) c = static_cast<char>(random() % 256);
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    RegistryText text;
    const int keys = static_cast<int>(random() % 4);
    for (int k = 0; k < keys; ++k) {
      RegistryTextKey key{"HKEY_CURRENT_USER\\k" + std::to_string(k), {}};
      const int values = static_cast<int>(random() % 6);
      for (int v = 0; v < values; ++v) {
        std::string name = someBytes(6);
        for (char& c : name)
          if (c == '\r' || c == '\n') c = '_';
        name += std::to_string(v);  // names unique within the key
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
  RegistryText expected = {{
      {"HKEY_CURRENT_USER\\Software\\Other", {{"a", reg::kSz, "1\0"s}, {"b", reg::kBinary, ""}}},
      {"hkey_current_user\\SOFTWARE\\ostrevel\\quorvin",
       {{"BAK", reg::kDword, bytes({1, 0, 0, 0})},
        {"dir", reg::kExpandSz, "%HOME%\0"s},
        {"", reg::kSz, "default\0"s}}},
  }};
  EXPECT_EQ(parsed.text, expected);
}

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
