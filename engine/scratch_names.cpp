#include "engine/scratch_names.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>

#include "platform/file_system.h"
#include "platform/process.h"

namespace quorvin {
namespace {

namespace pf = platform;

constexpr std::string_view kScratchStem = "QUORVIN2.";
constexpr std::string_view kScratchEnd = ".TMP";
constexpr std::string_view kAsideMark = ".OLD";

// "<process>-<tag>": the tag, six hexadecimal digits drawn once, tells this
// run from a run of another machine or pid namespace with the same number.
std::string makeRunName() {
  std::random_device device;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::seed_seq seed{device(), device(), static_cast<unsigned>(now),
                     static_cast<unsigned>(now >> 32), pf::currentProcessId()};
  std::mt19937 draw(seed);
  const uint32_t tag = draw() & 0xFFFFFF;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name = std::to_string(pf::currentProcessId()) + "-";
  for (int shift = 20; shift >= 0; shift -= 4) name += kHex[(tag >> shift) & 15];
  return name;
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool allHex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

// What a scratch or aside name holds between "QUORVIN2." and ".TMP" (".OLD"
// taken off): "<process>-<tag>.<job>", or an earlier version's "<job>" or
// nothing. nullopt for any other name.
std::optional<std::string> scratchMiddle(std::string_view name) {
  const std::string key = pf::fileNameKey(name);
  const std::string stem = pf::fileNameKey(kScratchStem);
  const std::string end = pf::fileNameKey(kScratchEnd);
  const std::string mark = pf::fileNameKey(kAsideMark);
  std::string_view rest = key;
  if (!rest.starts_with(stem) || rest.size() < stem.size() + end.size() || !rest.ends_with(end))
    return std::nullopt;
  rest = rest.substr(stem.size(), rest.size() - stem.size() - end.size());
  if (rest == mark.substr(1)) return std::string();  // "QUORVIN2.OLD.TMP"
  if (rest.ends_with(mark)) rest.remove_suffix(mark.size());
  if (allDigits(rest)) return std::string(rest);
  const size_t dot = rest.find('.');
  const size_t dash = rest.find('-');
  if (dot == std::string_view::npos || dash == std::string_view::npos || dash > dot)
    return std::nullopt;
  if (!allDigits(rest.substr(0, dash)) || !allHex(rest.substr(dash + 1, dot - dash - 1)) ||
      !allDigits(rest.substr(dot + 1)))
    return std::nullopt;
  return std::string(rest);
}

}  // namespace

const std::string& runName() {
  static const std::string name = makeRunName();
  return name;
}

std::string jobScratchName(unsigned k) {
  return std::string(kScratchStem) + runName() + "." + std::to_string(k) + std::string(kScratchEnd);
}

std::string asideName(const std::string& scratchName) {
  std::string_view stem = scratchName;
  if (stem.ends_with(kScratchEnd)) stem.remove_suffix(kScratchEnd.size());
  return std::string(stem) + std::string(kAsideMark) + std::string(kScratchEnd);
}

bool isScratchName(std::string_view name) {
  return scratchMiddle(name).has_value();
}

uint32_t scratchNameProcess(std::string_view name) {
  const std::optional<std::string> middle = scratchMiddle(name);
  if (!middle) return 0;
  const size_t dash = middle->find('-');
  if (dash == std::string::npos || dash > 10) return 0;
  const uint64_t process = std::stoull(middle->substr(0, dash));
  return process <= UINT32_MAX ? static_cast<uint32_t>(process) : 0;
}

}  // namespace quorvin
