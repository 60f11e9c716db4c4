#pragma once
// The text of the backup list: what one line records, and how lines are
// written and read back, so that no byte of a file name can split, end or
// forge a line.
//
// What this version writes, on every system: the version line, then one
// record a line, each ended by LF:
//   BACKUP TAB VOLUME TAB INDEX TAB SIZE TAB WRITTEN TAB RUN
// BACKUP is the backup's absolute path as the program spells names (UTF-8
// on Windows) with every byte below 0x20, 0x7F and the backslash written as
// \xHH; the numbers are decimal; RUN is 16 hex digits, last, so that a
// record cut short never reads as whole.
//
// A list without the version line is one that earlier versions or the
// original window wrote: a path a line, each ended by CR LF, reading
// stopping at the first 0x1A (see OldForm for how each system spelt it).
// Such a list is read, and kept in its form when lines are dropped from
// it; a record never joins it, so the first record of a run writes the
// list afresh in the form above.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace quorvin {

// How the lists of earlier versions spelt their lines. kPosix: a path a
// line, as bytes; a TAB is part of the name. kWindows: a path a line in the
// system code page (see platform/system_text.h), or a record, the path
// followed by the fields above, each after a TAB; a line that is no text of
// the code page is unreadable.
enum class OldForm { kPosix, kWindows };
#ifdef _WIN32
inline constexpr OldForm kNativeOldForm = OldForm::kWindows;
#else
inline constexpr OldForm kNativeOldForm = OldForm::kPosix;
#endif

// The first line of the lists this version writes, its LF included.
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
  bool versioned = false;  // the text began with the version line
  std::vector<ListLine> lines;
  // Unversioned: the text from the first 0x1A on, which reading never
  // reaches; kept as it is when the list is written again.
  std::string rest;
};

// True for 16 lower-case hex digits.
bool isRunId(std::string_view run);

// Reads a list's bytes; old tells how a list without the version line
// spells its lines. A last line of a versioned list without its LF, which
// only a write cut short leaves, is not a line. On Windows a line of a
// versioned list that CR LF ends is read as an earlier version's: a run of
// one that was still going when the list took this form adds such lines.
ListText parseListText(std::string_view bytes, OldForm old = kNativeOldForm);

// The line of a record, without its line end, for a versioned list.
std::string recordLine(const BackupRecord& record);

// What ends each line of a list.
std::string_view listLineEnd(bool versioned);

// The bytes of a list: the version line and each line with its LF when
// versioned; else each line with CR LF, then rest.
std::string listText(bool versioned, const std::vector<std::string>& lines, std::string_view rest);

}  // namespace quorvin
