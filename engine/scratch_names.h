#pragma once
// The names of the files a run makes beside the files it cleans: scratch
// files for the cleaned text, and aside names for what it is about to delete.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvin {

// This process's run as scratch names show it: "<process>-<tag>", the tag
// six hexadecimal digits drawn at random once per process, so that no two
// runs share a name, on this machine or another.
const std::string& runName();

// Scratch name number k of this process's run, for a file's cleaned text
// beside the file: "QUORVIN2.<run>.<k>.TMP", <run> being runName(). A run of
// one job uses number 0; a run of several gives each file a number of its own.
std::string jobScratchName(unsigned k);
// Where a job keeps what it is about to delete (a replaced file's old
// content without backups, an older backup with them) until the delete:
// its scratch name with ".OLD" before ".TMP" ("QUORVIN2.<run>.<job>.OLD.TMP").
std::string asideName(const std::string& scratchName);
// True for the scratch and aside names of any run, earlier versions' ones
// ("QUORVIN2.<job>.TMP", "QUORVIN2.<job>.OLD.TMP", "QUORVIN2.OLD.TMP")
// included; compared as the file system compares names.
bool isScratchName(std::string_view name);
// The process number in a scratch or aside name; 0 when the name tells none.
uint32_t scratchNameProcess(std::string_view name);

}  // namespace quorvin
