#include "engine/backup_record.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/backup_check.h"

namespace quorvin {
namespace {

using Kind = ListLine::Kind;

BackupRecord record(std::string backup) {
  return {std::move(backup), platform::FileStamp{1234, -5, 2049, 18446744073709551615ull},
          "0123456789abcdef"};
}

std::string bytes(const char* text, size_t n) {
  return std::string(text, n);
}

// Whatever bytes the path holds, a list of its records reads back as
// exactly those records, one a line, on every system.
TEST(BackupRecordText, EveryPathComesBackWhole) {
  const std::vector<std::string> paths = {
      "/srv/www/index.htm.bak",
      "/a\r/elsewhere/notes.htm.bak",
      "/a\n/b.bak",
      "/a\r\n/b.bak",
      "/end\x1Amark.bak",
      "/tab\there.bak",
      "/esc\x1B[31m.bak",
      "/del\x7F.bak",
      "/back\\slash.bak",
      "/\\x0a looks escaped.bak",
      "/\\.bak",
      "/one\x01two.bak",
      "/\xFF\xFE\xA0.bak",
      "/\xC3\xBF\xC3\xBE\xC2\xA0.bak",
      "/ spaces  .bak",
      "C:\\WEB\\INDEX.HTM.BAK",
      "C:\\\xE4\xB8\xAD\xE6\x96\x87\\\xF0\x9F\x98\x80.htm.BAK",  // 中文, an emoji
      "C:\\lone\xED\xA0\x80half.htm.BAK",  // a lone UTF-16 half, as a Windows name may hold
  };
  std::vector<BackupRecord> records;
  std::vector<std::string> lines;
  for (const std::string& path : paths) {
    records.push_back(record(path));
    lines.push_back(recordLine(records.back()));
  }
  for (const OldForm old : {OldForm::kPosix, OldForm::kWindows}) {
    const ListText list = parseListText(listText(true, lines, {}), old);
    EXPECT_TRUE(list.versioned);
    ASSERT_EQ(list.lines.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(list.lines[i].kind, Kind::kRecord) << list.lines[i].text;
      EXPECT_EQ(list.lines[i].record, records[i]) << list.lines[i].text;
      EXPECT_EQ(list.lines[i].text, lines[i]);
    }
  }
}

TEST(BackupRecordText, AnEscapedLineHoldsNoByteThatEndsOrSplitsALine) {
  const std::string line = recordLine(record(bytes("/a\r\n\x1A\t\\\0.bak", 12)));
  EXPECT_EQ(line.find_first_of(bytes("\r\n\x1A\0", 4)), std::string::npos) << line;
  EXPECT_EQ(line.rfind("/a\\x0d\\x0a\\x1a\\x09\\x5c\\x00.bak\t", 0), 0u) << line;
}

// Only what the writer writes reads as a record: anything else, edited or
// cut short, is unreadable and names no backup.
TEST(BackupRecordText, LinesTheWriterCannotHaveWrittenAreNoRecords) {
  const std::string good = recordLine(record("/a.bak"));
  ASSERT_EQ(parseListText(std::string(kListVersionLine) + good + "\n").lines[0].kind,
            Kind::kRecord);
  // A good record's fields, each spoilt in turn below.
  const std::vector<std::string> fields = {"/a.bak", "2049", "7", "1234", "-5", "0123456789abcdef"};
  auto with = [&](size_t field, const std::string& text) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
      line += (i ? "\t" : "") + (i == field ? text : fields[i]);
    return line;
  };
  ASSERT_EQ(parseListText(std::string(kListVersionLine) + with(9, "") + "\n").lines[0].kind,
            Kind::kRecord);
  const std::vector<std::string> bad = {
      "/a.bak",                         // a path alone
      "/a.bak\t2049\t7\t1234\t-5",      // a field missing
      good + "\tmore",                  // one too many
      with(0, "/a\\x0.bak"),            // an escape cut short
      with(0, "/a\\x0A.bak"),           // upper case
      with(0, "/a\\x41.bak"),           // a byte that needs none
      with(0, "/a\\n.bak"),             // not the writer's escape
      with(0, "/a\r.bak"),              // a raw control byte
      with(0, "/a\\x00.bak"),           // NUL, which no name holds
      with(0, ""),                      // no path
      with(1, "02049"),                 // a leading zero
      with(1, "+2049"),                 // a plus sign
      with(1, "-2049"),                 // a negative volume
      with(2, "18446744073709551616"),  // too large
      with(3, "-1"),                    // a negative size
      with(4, "-0"),                    // minus zero
      with(4, "5x"),                    // not a number
      with(5, "0123456789ABCDEF"),      // the run in upper case
      with(5, "0123456789abcde"),       // the run cut short
  };
  for (const std::string& line : bad) {
    const ListText list = parseListText(std::string(kListVersionLine) + line + "\n");
    ASSERT_EQ(list.lines.size(), 1u) << line;
    EXPECT_EQ(list.lines[0].kind, Kind::kUnreadable) << line;
    EXPECT_EQ(list.lines[0].text, line);
  }
}

TEST(BackupRecordText, ALastLineCutShortIsNoLine) {
  const std::string good = recordLine(record("/a.bak"));
  const std::string text = std::string(kListVersionLine) + good + "\n" + good;
  for (size_t cut = kListVersionLine.size() + good.size() + 1; cut <= text.size(); ++cut) {
    const ListText list = parseListText(text.substr(0, cut));
    ASSERT_EQ(list.lines.size(), 1u) << cut;
    EXPECT_EQ(list.lines[0].record.backup, "/a.bak");
  }
}

// A list without the version line is one of earlier versions: a path a
// line, cut where the text-line reader cuts lines, read up to the first
// 0x1A, the rest kept as it is when the list is written again.
TEST(BackupRecordText, AListOfEarlierVersionsIsReadAsTheLineReaderReadsIt) {
  const std::string text = "/a.BAK\r\n/b\nc.BAK\r/d.BAK\r\n\r\n/e\x1A/f.BAK\r\n";
  for (const OldForm old : {OldForm::kPosix, OldForm::kWindows}) {
    const ListText list = parseListText(text, old);
    EXPECT_FALSE(list.versioned);
    std::vector<std::string> texts;
    for (const ListLine& line : list.lines) {
      texts.push_back(line.text);
      EXPECT_EQ(line.kind, line.text.empty() ? Kind::kUnreadable : Kind::kPathOnly) << line.text;
      EXPECT_EQ(line.record.backup, line.kind == Kind::kPathOnly ? line.text : "");
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"/a.BAK", "/b\nc.BAK", "/d.BAK", "", "/e"}));
    EXPECT_EQ(list.rest, "\x1A/f.BAK\r\n");
    EXPECT_EQ(listText(list.versioned, texts, list.rest),
              "/a.BAK\r\n/b\nc.BAK\r\n/d.BAK\r\n\r\n/e\r\n\x1A/f.BAK\r\n");
  }
}

// Earlier versions on Windows wrote records on those lines: the path, in
// the code page, then the fields after TABs. Such a line is a record there
// and nowhere else; so is one that CR LF ends in a list of this form, which
// an earlier version's run still going adds.
TEST(BackupRecordText, AnEarlierWindowsRecordIsReadOnWindowsOnly) {
  const std::string old = "C:\\A.HTM.BAK\t2049\t18446744073709551615\t1234\t-5\t0123456789abcdef";
  struct Case {
    std::string text;
    OldForm form;
    Kind kind;
  };
  const std::string versioned = std::string(kListVersionLine) + recordLine(record("/x.bak")) + "\n";
  const Case cases[] = {
      {old + "\r\n", OldForm::kWindows, Kind::kRecord},
      {old + "\r\n", OldForm::kPosix, Kind::kPathOnly},
      {"C:\\A\x01.BAK" + old.substr(12) + "\r\n", OldForm::kWindows, Kind::kUnreadable},
      {versioned + old + "\r\n", OldForm::kWindows, Kind::kRecord},
      {versioned + old + "\r\n", OldForm::kPosix, Kind::kUnreadable},
  };
  for (const Case& c : cases) {
    const ListText list = parseListText(c.text, c.form);
    ASSERT_FALSE(list.lines.empty()) << c.text;
    const ListLine& line = list.lines.back();
    EXPECT_EQ(line.kind, c.kind) << c.text;
    if (c.kind == Kind::kRecord) {
      EXPECT_EQ(line.record, record("C:\\A.HTM.BAK"));
      // Its text is the line as it stands, so that it can be dropped.
      EXPECT_EQ(line.text, list.versioned ? old + "\r" : old);
    }
  }
}

TEST(BackupRecordText, AListWithNoRecordIsTheVersionLineAlone) {
  EXPECT_EQ(listText(true, {}, {}), kListVersionLine);
  EXPECT_TRUE(parseListText(kListVersionLine).lines.empty());
}

struct PathCase {
  const char* backup;
  const char* file;  // "" when it is no backup's path
};

void PrintTo(const PathCase& c, std::ostream* os) {
  for (const char* p = c.backup; *p; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte >= 0x20 && byte < 0x7F)
      *os << *p;
    else
      *os << "\\x"
          << "0123456789abcdef"[byte >> 4] << "0123456789abcdef"[byte & 15];
  }
}

class BackedUpFile : public ::testing::TestWithParam<PathCase> {};

TEST_P(BackedUpFile, IsTheBackupsPathWithoutItsSuffix) {
  EXPECT_EQ(backedUpFile(GetParam().backup), GetParam().file);
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(
    Paths, BackedUpFile,
    ::testing::Values(PathCase{"C:\\WEB\\INDEX.HTM.BAK", "C:\\WEB\\INDEX.HTM"},
                      PathCase{"c:/web/index.htm.bak", "c:/web/index.htm"},
                      PathCase{"\\\\server\\share\\a.htm.BAK", "\\\\server\\share\\a.htm"},
                      PathCase{"WEB\\INDEX.HTM.BAK", ""}, PathCase{"\\WEB\\INDEX.HTM.BAK", ""},
                      PathCase{"C:\\WEB\\INDEX.HTM", ""}, PathCase{"C:\\WEB\\.BAK", ""},
                      PathCase{"C:\\WEB\\..\\A.BAK", ""}, PathCase{"C:\\WEB\\\\A.BAK", ""},
                      PathCase{"C:\\WEB\\A:S.BAK", ""}, PathCase{"C:\\WEB\\A?.BAK", ""},
                      // Earlier runs listed a folder given in the long form so.
                      PathCase{"\\\\?\\C:\\WEB\\A.HTM.BAK", "C:\\WEB\\A.HTM"},
                      PathCase{"\\\\.\\C:\\WEB\\A.HTM.BAK", "C:\\WEB\\A.HTM"},
                      PathCase{"\\\\?\\UNC\\server\\share\\a.htm.BAK", "\\\\server\\share\\a.htm"},
                      PathCase{"\\\\?\\Volume{1}\\A.HTM.BAK", ""}));
#else
INSTANTIATE_TEST_SUITE_P(
    Paths, BackedUpFile,
    ::testing::Values(PathCase{"/srv/www/index.htm.bak", "/srv/www/index.htm"},
                      PathCase{"/a\r\n.bak", "/a\r\n"}, PathCase{"/x.bak", "/x"},
                      PathCase{"/x.bak.bak", "/x.bak"}, PathCase{"srv/index.htm.bak", ""},
                      PathCase{"index.htm.bak", ""}, PathCase{"/srv/index.htm", ""},
                      PathCase{"/srv/index.htm.BAK", ""}, PathCase{"/srv/.bak", ""},
                      PathCase{"/.bak", ""}, PathCase{"/srv/../etc/passwd.bak", ""},
                      PathCase{"/srv/./a.bak", ""}, PathCase{"//srv/a.bak", ""},
                      PathCase{"/srv//a.bak", ""}, PathCase{"/srv/a/.bak", ""}));
#endif

TEST(BackedUpFile, APathHoldingANulIsNoBackupsPath) {
  EXPECT_EQ(backedUpFile(bytes("/srv/a.htm\0.bak", 15)), "");
}

}  // namespace
}  // namespace quorvin
