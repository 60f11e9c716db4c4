#pragma once
// The text of the backup list: what one line records, and how lines are
// written and read back, so that no byte of a file name can split, end or
// forge a line.
//
// Escaped (POSIX, where a name may hold any byte but "/" and NUL): the
// version line, then one record a line, each ended by LF:
//   BACKUP TAB VOLUME TAB INDEX TAB SIZE TAB WRITTEN TAB RUN
// BACKUP is the backup's absolute path with every byte below 0x20, 0x7F and
// the backslash written as \xHH; the numbers are decimal; RUN is 16 hex
// digits, last, so that a record cut short never reads as whole.
// Plain lines (Windows, where no name holds a byte below 0x20): a path a
// line, each ended by CR LF, reading stopping at the first 0x1A; a record is
// the backup's path followed by the same fields, each after a TAB. A path
// alone on its line is an entry of an earlier version's list, which POSIX
// lists without the version line are as well. The paths of plain lines are
// in the system code page (see platform/system_text.h): a path it cannot
// hold cannot be listed, and a line that is no text of it is unreadable.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace quorvin {

enum class ListFormat { kEscaped, kPlainLines };
#ifdef _WIN32
inline constexpr ListFormat kNativeListFormat = ListFormat::kPlainLines;
#else
inline constexpr ListFormat kNativeListFormat = ListFormat::kEscaped;
#endif

// The first line of an escaped list, its LF included.
inline constexpr std::string_view kListVersionLine = "quorvin backup list 2\n";

// One backup as the run that made it recorded it, before it was made.
struct BackupRecord {
  std::string backup;           // absolute path: the file's, then the list's backup suffix
  platform::FileStamp content;  // the file that took the backup name, as it was then
  std::string run;              // the open of a list that made it (see isRunId)
  bool operator==(const BackupRecord&) const = default;
};

// One line of a list as read.
struct ListLine {
  enum class Kind {
    kRecord,      // record holds all of it
    kPathOnly,    // an earlier version's entry: record.backup alone
    kUnreadable,  // neither (an empty line among them)
  };
  Kind kind = Kind::kUnreadable;
  std::string text;  // the line as it stands, without its line end
  BackupRecord record;
};

struct ListText {
  bool versioned = false;  // escaped: the text began with the version line
  std::vector<ListLine> lines;
  // Plain lines: the text from the first 0x1A on, which reading never
  // reaches; kept as it is when the list is written again.
  std::string rest;
};

// True for 16 lower-case hex digits.
bool isRunId(std::string_view run);

// Reads a list's bytes. A last escaped line without its LF, which only a
// write cut short leaves, is not a line.
ListText parseListText(std::string_view bytes, ListFormat format = kNativeListFormat);

// True when the list can hold backup: always escaped; in plain lines when
// the system code page holds every character of it.
bool listable(std::string_view backup, ListFormat format = kNativeListFormat);
// Why a file whose backup the list could not name is passed over.
inline constexpr const char* kNotListable =
    "name the backup list cannot hold (not in the system code page)";

// The line of a record, without its line end; its backup must be listable.
std::string recordLine(const BackupRecord& record, ListFormat format = kNativeListFormat);

// What ends each line of a list.
std::string_view listLineEnd(bool versioned, ListFormat format = kNativeListFormat);

// The bytes of a list: the version line when versioned, each line with its
// end, then rest.
std::string listText(bool versioned, const std::vector<std::string>& lines, std::string_view rest,
                     ListFormat format = kNativeListFormat);

}  // namespace quorvin
