// Arbitrary bytes read as a backup list, the lists of earlier versions read
// as each system spelt them. What must hold: every record of a versioned
// list reads as exactly what writing it gives, and a list written from what
// was read reads back the same; and, the bytes taken as a file name, a
// record of that name between two others is one line of its own and leaves
// its neighbours whole, whatever the name holds.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backup_record.h"

namespace {

using quorvin::BackupRecord;
using quorvin::ListLine;
using quorvin::ListText;
using quorvin::OldForm;

void check(bool ok) {
  if (!ok) std::abort();
}

void readBack(std::string_view input, OldForm old) {
  const ListText list = quorvin::parseListText(input, old);
  std::vector<std::string> texts;
  for (const ListLine& line : list.lines) {
    // A record in an earlier version's spelling is not this version's to write.
    const bool ownForm = list.versioned && !line.text.ends_with('\r');
    if (line.kind == ListLine::Kind::kRecord && ownForm)
      check(quorvin::recordLine(line.record) == line.text);
    // An earlier Windows run's line in a versioned list keeps the CR of its
    // CR LF, which is not part of the name.
    std::string_view path = line.text;
    if (list.versioned && old == OldForm::kWindows && path.ends_with('\r')) path.remove_suffix(1);
    if (line.kind == ListLine::Kind::kPathOnly) check(line.record.backup == path);
    texts.push_back(line.text);
  }
  const ListText again =
      quorvin::parseListText(quorvin::listText(list.versioned, texts, list.rest), old);
  check(again.versioned == list.versioned && again.rest == list.rest);
  check(again.lines.size() == list.lines.size());
  for (size_t i = 0; i < list.lines.size(); ++i) {
    check(again.lines[i].kind == list.lines[i].kind && again.lines[i].text == list.lines[i].text);
    check(again.lines[i].record == list.lines[i].record);
  }
}

// The name between two records.
void nameStaysOneLine(std::string_view name, OldForm old) {
  const BackupRecord before{"/before.bak", {1, 2, 3, 4}, "0123456789abcdef"};
  const BackupRecord after{"/after.bak", {5, 6, 7, 8}, "fedcba9876543210"};
  const BackupRecord named{std::string(name), {9, -10, 11, 12}, "00000000ffffffff"};
  const std::vector<std::string> lines = {quorvin::recordLine(before), quorvin::recordLine(named),
                                          quorvin::recordLine(after)};
  const ListText list = quorvin::parseListText(quorvin::listText(true, lines, {}), old);
  check(list.lines.size() == 3);
  check(list.lines[0].kind == ListLine::Kind::kRecord && list.lines[0].record == before);
  check(list.lines[2].kind == ListLine::Kind::kRecord && list.lines[2].record == after);
  // A name no file can have (empty, or holding NUL) is no record, but still one line.
  const bool nameable = !name.empty() && name.find('\0') == std::string_view::npos;
  check(list.lines[1].kind == (nameable ? ListLine::Kind::kRecord : ListLine::Kind::kUnreadable));
  if (nameable) check(list.lines[1].record == named);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const OldForm old : {OldForm::kPosix, OldForm::kWindows}) {
    readBack(input, old);
    nameStaysOneLine(input, old);
  }
  return 0;
}
