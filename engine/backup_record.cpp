#include "engine/backup_record.h"

#include <charconv>
#include <optional>

#include "platform/hex_digits.h"
#include "platform/system_text.h"

namespace quorvin {
namespace {

constexpr size_t kFields = 6;

// TAB and LF fall below 0x20, so no escaped name can split a field or end a line. The backslash
// has to be here too: a name holding the four characters \x09 would otherwise read back as a TAB.
bool needsEscape(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '\\';
}

std::string escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (needsEscape(c)) {
      out += "\\x";
      out += platform::kHexDigits[c >> 4];
      out += platform::kHexDigits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// The bytes an escaped field stands for; nothing for a field that is not
// spelled exactly as the writer spells it.
std::optional<std::string> unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    const auto c = static_cast<unsigned char>(field[i]);
    if (c == '\\') {
      if (i + 3 >= field.size() || field[i + 1] != 'x') return std::nullopt;
      // Lower case only: the one spelling the writer uses.
      const int high = platform::lowerHexValue(field[i + 2]),
                low = platform::lowerHexValue(field[i + 3]);
      if (high < 0 || low < 0 || !needsEscape(static_cast<unsigned char>(high * 16 + low)))
        return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 3;
    } else if (needsEscape(c)) {
      return std::nullopt;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Decimal as std::to_string writes it: no sign but "-", no leading zero.
template <class Number>
bool parseNumber(std::string_view text, Number* out) {
  // "0", "7" and "-5" pass; "007", "-0" and "-" do not.
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || (digits[0] == '0' && (digits.size() > 1 || digits != text))) return false;
  // from_chars reports an overflow in ec but stops quietly at a stray character, so "12x" is
  // caught by end alone, after 12 has gone into out.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The fields are views into line, which must outlive them. An empty field counts: two TABs in a
// row give one.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? line.npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

bool hasControlByte(std::string_view bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

// Fills record from the fields of a line, whose path is escaped unless it
// is an old Windows record's; false when they are not a record.
bool readFields(const std::vector<std::string_view>& fields, bool escaped, BackupRecord* record) {
  if (fields.size() != kFields) return false;
  if (escaped) {
    std::optional<std::string> path = unescape(fields[0]);
    if (!path) return false;
    record->backup = std::move(*path);
  } else {
    if (hasControlByte(fields[0])) return false;
    if (!platform::fromSystemCodePage(fields[0], &record->backup)) return false;
  }
  if (record->backup.empty() || record->backup.find('\0') != std::string::npos) return false;
  platform::FileStamp& c = record->content;
  if (!parseNumber(fields[1], &c.volume) || !parseNumber(fields[2], &c.index) ||
      !parseNumber(fields[3], &c.size) || c.size < 0 || !parseNumber(fields[4], &c.written))
    return false;
  if (!isRunId(fields[5])) return false;
  record->run = std::string(fields[5]);
  return true;
}

ListLine readEscapedLine(std::string_view text) {
  ListLine line;
  line.text = std::string(text);
  if (readFields(splitFields(text), true, &line.record)) line.kind = ListLine::Kind::kRecord;
  return line;
}

ListLine readOldLine(std::string_view text, OldForm old) {
  ListLine line;
  line.text = std::string(text);
  if (text.empty()) return line;
  if (old == OldForm::kPosix) {
    line.record.backup = line.text;
    line.kind = ListLine::Kind::kPathOnly;
    return line;
  }
  // Only Windows wrote records in these lines; there no name holds a TAB.
  if (text.find('\t') != std::string_view::npos) {
    if (readFields(splitFields(text), false, &line.record)) line.kind = ListLine::Kind::kRecord;
    return line;
  }
  if (!platform::fromSystemCodePage(text, &line.record.backup)) return line;
  line.kind = ListLine::Kind::kPathOnly;
  return line;
}

// Lines as the text-line reader cuts them: a CR, or CR LF, ends a line; a
// lone LF is part of it; the first 0x1A ends the text.
void readOldLines(std::string_view bytes, OldForm old, ListText* list) {
  const size_t mark = bytes.find('\x1A');
  if (mark != std::string_view::npos) {
    list->rest = std::string(bytes.substr(mark));
    bytes = bytes.substr(0, mark);
  }
  size_t start = 0;
  while (start < bytes.size()) {
    size_t cr = bytes.find('\r', start);
    if (cr == std::string_view::npos) cr = bytes.size();
    list->lines.push_back(readOldLine(bytes.substr(start, cr - start), old));
    start = cr + 1;
    if (start < bytes.size() && bytes[start] == '\n') ++start;
  }
}

}  // namespace

bool isRunId(std::string_view run) {
  if (run.size() != 16) return false;
  for (char c : run)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

ListText parseListText(std::string_view bytes, OldForm old) {
  ListText list;
  if (bytes.starts_with(kListVersionLine)) {
    list.versioned = true;
    bytes.remove_prefix(kListVersionLine.size());
    size_t start = 0;
    for (;;) {
      const size_t lf = bytes.find('\n', start);
      if (lf == std::string_view::npos) break;  // a line cut short, or nothing
      const std::string_view text = bytes.substr(start, lf - start);
      // An earlier version's run, still going when this form took the
      // list's place, ends its lines with CR LF, which no record of this
      // form holds.
      if (old == OldForm::kWindows && text.ends_with('\r')) {
        list.lines.push_back(readOldLine(text.substr(0, text.size() - 1), old));
        list.lines.back().text = std::string(text);
      } else {
        list.lines.push_back(readEscapedLine(text));
      }
      start = lf + 1;
    }
    return list;
  }
  readOldLines(bytes, old, &list);
  return list;
}

std::string recordLine(const BackupRecord& record) {
  std::string line = escape(record.backup);
  for (const std::string& field :
       {std::to_string(record.content.volume), std::to_string(record.content.index),
        std::to_string(record.content.size), std::to_string(record.content.written), record.run}) {
    line += '\t';
    line += field;
  }
  return line;
}

std::string_view listLineEnd(bool versioned) {
  return versioned ? "\n" : "\r\n";
}

std::string listText(bool versioned, const std::vector<std::string>& lines, std::string_view rest) {
  std::string text = versioned ? std::string(kListVersionLine) : std::string();
  const std::string_view end = listLineEnd(versioned);
  for (const std::string& line : lines) {
    text += line;
    text += end;
  }
  if (!versioned) text += rest;
  return text;
}

}  // namespace quorvin
