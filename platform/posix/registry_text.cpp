#include "platform/posix/registry_text.h"

#include <cstring>
#include <unordered_map>

#include "platform/ascii.h"
#include "platform/hex_digits.h"
#include "platform/registry.h"

namespace quorvin::platform {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
// Byte lists are wrapped after this many columns, as regedit does.
constexpr size_t kWrapColumn = 76;

// Thrown by Parser::fail() and caught in parseRegistryText(), with the number of the line last
// read.
struct Failure {
  int line;
  std::string error;
};

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && sameRegistryName(s.substr(0, prefix.size()), prefix);
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A number of 1 to 8 hex digits that makes up all of s.
bool parseHexNumber(std::string_view s, uint32_t* out) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t n = 0;
  for (char c : s) {
    int d = hexValue(c);
    if (d < 0) return false;
    n = n * 16 + static_cast<uint32_t>(d);
  }
  *out = n;
  return true;
}

class Lines {
 public:
  // Keeps a view, so the text must outlive this object and the lines it hands out.
  explicit Lines(std::string_view text) : text_(text) {}

  // The next line without its LF or CR LF; false at the end of the text.
  bool next(std::string_view* line) {
    if (pos_ > text_.size() || (pos_ == text_.size() && pos_ != 0)) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view l = text_.substr(pos_, end - pos_);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    pos_ = end + 1;
    ++number_;
    *line = l;
    return true;
  }
  int number() const { return number_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int number_ = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : lines_(text) {}

  // Runs once, as it moves text_ out. takeKeyIndex() comes after it, since the index is filled
  // here.
  RegistryText run() {
    std::string_view line;
    if (!lines_.next(&line) || trim(line) != kHeader)
      fail("the text does not begin with the line REGEDIT4");
    constexpr size_t kNoKey = static_cast<size_t>(-1);
    size_t key = kNoKey;
    while (lines_.next(&line)) {
      line = trim(line);
      // Comments are dropped here and have no place in RegistryText, so text formatted from the
      // result no longer holds them.
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') {
        key = keyNamed(keyPath(line));
      } else if (line.front() == '"' || line.front() == '@') {
        if (key == kNoKey) fail("a value before the first [key] line");
        addValue(key, valueLine(line));
      } else {
        fail("expected a [key] line or a \"name\"=value line");
      }
    }
    return std::move(text_);
  }

  RegistryKeyIndex takeKeyIndex() { return std::move(keyIndex_); }

 private:
  // The number is that of the last line read, so an error in a wrapped byte list points at the
  // continuation line, not at the line with the value's name.
  [[noreturn]] void fail(std::string error) { throw Failure{lines_.number(), std::move(error)}; }

  std::string keyPath(std::string_view line) {
    // This must come before the substr: a lone "[" fails here, as its last character is "[", and
    // so size() - 2 never wraps around.
    if (line.back() != ']') fail("a [key] line without its closing ]");
    std::string_view path = line.substr(1, line.size() - 2);
    if (!path.empty() && path.front() == '-') fail("removing a key is not supported in this file");
    if (path.empty()) fail("an empty key path");
    for (size_t start = 0;;) {
      size_t end = path.find('\\', start);
      size_t stop = end == std::string_view::npos ? path.size() : end;
      if (stop == start) fail("a key path with an empty name in it");
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return std::string(path);
  }

  // A path met again gives the place of its first entry, so values under a repeated [key] line
  // join the earlier ones. A new key is appended before it is indexed, because the index is given
  // the key's place in the list.
  size_t keyNamed(std::string path) {
    size_t at = keyIndex_.find(text_.keys, path);
    if (at != RegistryKeyIndex::npos) return at;
    text_.keys.push_back({std::move(path), {}});
    keyIndex_.add(text_.keys, text_.keys.size() - 1);
    return text_.keys.size() - 1;
  }

  void addValue(size_t keyAt, RegistryTextValue value) {
    std::vector<RegistryTextValue>& values = text_.keys[keyAt].values;
    RegistryValueIndex* index = nullptr;
    size_t same = RegistryValueIndex::npos;
    // Short lists are compared one by one. The 16th value builds the index from all 16, so from
    // the 17th line on the lookup finds a complete index.
    if (values.size() < kFewValues) {
      for (size_t i = 0; i < values.size() && same == RegistryValueIndex::npos; ++i)
        if (sameRegistryName(values[i].name, value.name)) same = i;
    } else {
      index = &valueIndex_[keyAt];
      same = index->find(values, value.name);
    }
    // The last line for a name wins, but the value keeps its first place and the spelling of its
    // first name.
    if (same != RegistryValueIndex::npos) {
      values[same].type = value.type;
      values[same].data = std::move(value.data);
      return;
    }
    values.push_back(std::move(value));
    if (index) {
      index->add(values, values.size() - 1);
    } else if (values.size() == kFewValues) {
      index = &valueIndex_[keyAt];
      for (size_t i = 0; i < values.size(); ++i) index->add(values, i);
    }
  }

  // Reads a quoted string at the start of s, removing it from s.
  std::string quoted(std::string_view& s) {
    std::string out;
    size_t i = 1;
    for (;;) {
      const size_t stop = s.find_first_of("\"\\", i);
      if (stop == std::string_view::npos) fail("a quoted string without its closing quote");
      out.append(s.data() + i, stop - i);
      i = stop;
      if (s[i] == '"') break;
      if (i + 1 >= s.size()) fail("a quoted string without its closing quote");
      char e = s[i + 1];
      if (e != '\\' && e != '"')
        fail(std::string("\\") + e + " in a quoted string (write a backslash as \\\\)");
      out += e;
      i += 2;
    }
    s.remove_prefix(i + 1);
    return out;
  }

  RegistryTextValue valueLine(std::string_view line) {
    RegistryTextValue value;
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else {
      value.name = quoted(line);
    }
    line = trim(line);
    if (line.empty() || line.front() != '=') fail("expected = after the value's name");
    line = trim(line.substr(1));
    if (line.empty()) fail("a value without data");
    if (line.front() == '"') {
      value.type = reg::kSz;
      value.data = quoted(line);
      // The quotes leave out the terminating zero that string data carries, so "abc" becomes four
      // bytes.
      value.data += '\0';
      if (!trim(line).empty()) fail("text after the closing quote");
    } else if (line.front() == '-') {
      fail("removing a value is not supported in this file");
    } else if (startsWithNoCase(line, "dword:")) {
      uint32_t n = 0;
      // The rest is not trimmed again, so a blank right after the colon is refused.
      if (!parseHexNumber(line.substr(6), &n))
        fail("dword: must be followed by 1 to 8 hex digits and nothing else");
      value.type = reg::kDword;
      // Lowest byte first, whatever the machine's byte order: dword:00000102 is stored as 02 01 00
      // 00.
      for (int b = 0; b < 4; ++b) value.data += static_cast<char>((n >> (8 * b)) & 0xFF);
    } else if (startsWithNoCase(line, "hex:")) {
      value.type = reg::kBinary;
      value.data = byteList(line.substr(4));
    } else if (startsWithNoCase(line, "hex(")) {
      size_t close = line.find(')');
      // "hex(" itself holds no ")", so close is at least 4 and the length cannot wrap around. An
      // empty type, as in "hex():", fails in parseHexNumber().
      if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != ':' ||
          !parseHexNumber(line.substr(4, close - 4), &value.type))
        fail("hex( must be followed by a type in hex digits, then ):");
      value.data = byteList(line.substr(close + 2));
    } else {
      fail("unknown kind of data (expected \"text\", dword:, hex: or hex(N):)");
    }
    return value;
  }

  // Bytes written as hex pairs between commas, going on over lines ending in "\".
  std::string byteList(std::string_view rest) {
    std::string out;
    out.reserve(rest.size() / 3 + 1);
    bool wantByte = false;  // after a comma, a byte must follow
    for (;;) {
      rest = trim(rest);
      if (rest == "\\") {
        if (!lines_.next(&rest)) fail("a byte list going on past the end of the text");
        continue;
      }
      if (rest.empty()) {
        if (wantByte) fail("a byte list ending in a comma");
        return out;
      }
      size_t n = 0;
      while (n < rest.size() && n < 3 && hexValue(rest[n]) >= 0) ++n;
      if (n == 0 || n > 2) fail("a byte list must hold hex pairs separated by commas");
      int value = hexValue(rest[0]);
      if (n == 2) value = value * 16 + hexValue(rest[1]);
      out += static_cast<char>(value);
      rest = trim(rest.substr(n));
      if (rest.empty()) return out;
      if (rest.front() != ',') fail("a byte list must hold hex pairs separated by commas");
      rest.remove_prefix(1);
      wantByte = true;
    }
  }

  // Keys with fewer values than this are searched from the front; the
  // values of the others are found through valueIndex_.
  static constexpr size_t kFewValues = 16;

  Lines lines_;
  RegistryText text_;
  RegistryKeyIndex keyIndex_;
  std::unordered_map<size_t, RegistryValueIndex> valueIndex_;  // by the key's place
};

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// A string value that the quoted form gives back exactly: one terminating
// zero, no other zero, no line break.
bool quotable(const RegistryTextValue& v) {
  // String data with no final zero, or with a second one, goes out as hex(N): instead, because
  // reading the quoted form adds exactly one zero.
  if (v.type != reg::kSz || v.data.empty() || v.data.back() != '\0') return false;
  std::string_view text(v.data.data(), v.data.size() - 1);
  return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

void appendHexByte(std::string& out, unsigned char b) {
  const char pair[2] = {kHexDigits[b >> 4], kHexDigits[b & 15]};
  out.append(pair, 2);
}

// n in hex: lower-case digits, at least `width` of them.
void appendHexNumber(std::string& out, uint32_t n, int width) {
  // Digits are collected from the lowest up and written out in reverse. The buffer holds the 8
  // digits of a full 32-bit number, so width must not exceed 8. With n = 16, width 8 gives
  // 00000010 and width 1 gives 10.
  char digits[8];
  int count = 0;
  do {
    digits[count++] = kHexDigits[n & 15];
    n >>= 4;
  } while (n != 0 || count < width);
  while (count > 0) out += digits[--count];
}

void appendValue(std::string& out, const RegistryTextValue& v) {
  const size_t lineStart = out.size();
  if (v.name.empty()) {
    out += '@';
  } else {
    appendQuoted(out, v.name);
  }
  out += '=';
  if (quotable(v)) {
    // Leaves out the final zero, which valueLine() puts back.
    appendQuoted(out, std::string_view(v.data.data(), v.data.size() - 1));
  } else if (v.type == reg::kDword && v.data.size() == 4) {
    // Undoes the byte order of valueLine(): 02 01 00 00 gives 00000102. A dword of another size
    // takes the hex form below, which keeps its length.
    uint32_t n = 0;
    for (int b = 3; b >= 0; --b) n = n * 256 + static_cast<unsigned char>(v.data[b]);
    out += "dword:";
    appendHexNumber(out, n, 8);
  } else {
    if (v.type == reg::kBinary) {
      out += "hex:";
    } else {
      out += "hex(";
      appendHexNumber(out, v.type, 1);
      out += "):";
    }
    // The value's name counts towards the width, so after a long name the first line may wrap
    // after a single byte.
    size_t column = out.size() - lineStart;
    for (size_t i = 0; i < v.data.size(); ++i) {
      appendHexByte(out, static_cast<unsigned char>(v.data[i]));
      column += 2;
      if (i + 1 < v.data.size()) {
        out += ',';
        ++column;
        // The break comes after the comma, the only place within a list where byteList() accepts
        // one. A continuation line starts at column 2 and takes 3 columns a byte, so it breaks
        // after 25 bytes, at column 77.
        if (column > kWrapColumn) {
          out += "\\\n  ";
          column = 2;
        }
      }
    }
  }
  out += '\n';
}

// The path is written without escapes. A "]" inside it still reads back, since keyPath() takes
// only the line's last character as the closing bracket. Line breaks in paths or value names would
// split the line, so callers must keep them out.
void appendKey(std::string& out, const RegistryTextKey& key) {
  out += '[';
  out += key.path;
  out += "]\n";
  for (const RegistryTextValue& v : key.values) appendValue(out, v);
  out += '\n';
}

// An upper bound of what appendKey writes: each name with every byte
// escaped, the data at its widest (three bytes per byte, wrapped lines).
size_t keyRoom(const RegistryTextKey& key) {
  // The 4 covers the two brackets, the line end and the blank line after the key.
  size_t room = key.path.size() + 4;
  for (const RegistryTextValue& v : key.values)
    room += 2 * v.name.size() + 3 * v.data.size() + v.data.size() / 8 + 32;
  return room;
}

}  // namespace

bool sameRegistryName(std::string_view a, std::string_view b) {
  return equalsIgnoringAsciiCase(a, b);
}

RegistryTextParse parseRegistryText(std::string_view text) {
  RegistryTextParse result;
  try {
    // Results are filled in only after the whole text has parsed, so a failure hands back no
    // partial keys.
    Parser parser(text);
    result.text = parser.run();
    result.keys = parser.takeKeyIndex();
    result.ok = true;
  } catch (const Failure& f) {
    result.line = f.line == 0 ? 1 : f.line;
    result.error = f.error;
  }
  return result;
}

std::string formatRegistryText(const RegistryText& text, std::vector<size_t>* keyStarts) {
  size_t room = kHeader.size() + 2;
  for (const RegistryTextKey& key : text.keys) room += keyRoom(key);
  std::string out;
  out.reserve(room);
  out += kHeader;
  out += "\n\n";
  if (keyStarts) keyStarts->clear();
  for (const RegistryTextKey& key : text.keys) {
    // Each start is the offset of the key's "[", the first being 10, after the header and two line
    // feeds. A key's text runs to the next start or the end, its blank line included.
    if (keyStarts) keyStarts->push_back(out.size());
    appendKey(out, key);
  }
  return out;
}

std::string formatRegistryTextKey(const RegistryTextKey& key) {
  std::string out;
  out.reserve(keyRoom(key));
  appendKey(out, key);
  return out;
}

// Eight bytes at a time: each byte 'A' to 'Z' gets its 0x20 bit, as asciiLower() gives.
uint64_t registryNameHash(std::string_view name) {
  constexpr uint64_t kHigh = 0x8080808080808080u;
  auto fold = [](uint64_t w) {
    // Without their top bits, bytes cannot carry into their neighbours. 'A' (41 hex) plus 3f gives
    // 80 and 'Z' (5a) plus 25 only 7f, so the two sums differ in the high bit just for letters; ~w
    // leaves out bytes from 80 up.
    const uint64_t low = w & ~kHigh;
    const uint64_t fromA = low + 0x3f3f3f3f3f3f3f3fu;  // high bit set from 'A' on
    const uint64_t pastZ = low + 0x2525252525252525u;  // high bit set past 'Z'
    return w | (((fromA ^ pastZ) & ~w & kHigh) >> 2);
  };
  // The length is mixed in because the tail is padded with zeros: otherwise "a" and "a" followed
  // by a zero byte would hash alike.
  uint64_t hash = 0x9e3779b97f4a7c15u ^ name.size();
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    uint64_t w;
    // memcpy allows any alignment. The word follows the machine's byte order, so hashes are not
    // comparable between machines of different order.
    std::memcpy(&w, name.data() + i, 8);
    hash = (hash ^ fold(w)) * 0xff51afd7ed558ccdu;
    hash ^= hash >> 32;
  }
  uint64_t tail = 0;
  if (i < name.size()) std::memcpy(&tail, name.data() + i, name.size() - i);
  hash = (hash ^ fold(tail)) * 0xc4ceb9fe1a85ec53u;
  return hash ^ (hash >> 29);
}

}  // namespace quorvin::platform
