#include "engine/line_cleaner.h"

#include <atomic>
#include <cstring>

#include "engine/line_cleaner_paths.h"

namespace quorvin {

namespace {

using namespace line_paths;

// Length of the line without its trailing spaces (0x20 only).
size_t trimmedLength(std::string_view line) {
  size_t n = line.size();
  while (n > 0 && line[n - 1] == ' ') --n;
  return n;
}

bool supported(CleanPath path) {
  switch (path) {
    case CleanPath::kScalar:
      return true;
    case CleanPath::kSse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case CleanPath::kAvx2:
#if defined(QUORVIN_HAVE_AVX2_PATH)
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
  }
  return false;
}

CleanPath fastestPath() {
  for (CleanPath path : {CleanPath::kAvx2, CleanPath::kSse2}) {
    if (supported(path)) return path;
  }
  return CleanPath::kScalar;
}

std::atomic<CleanPath> activePath{fastestPath()};

bool containsScript(std::string_view line, CleanPath path) {
  switch (path) {
#if defined(__SSE2__)
    case CleanPath::kSse2:
      return containsScriptSse2(line);
#endif
    default:
      return containsScriptScalar(line);
  }
}

size_t collapse(const char* in, size_t n, char* out, bool& state, CleanPath path) {
  switch (path) {
#if defined(__SSE2__)
    case CleanPath::kSse2:
      return collapseSse2(in, n, out, state);
#endif
    default:
      return collapseScalar(in, n, out, state);
  }
}

// The markup passes write at most this far past their result.
constexpr size_t kSlack = 64;
static_assert(kSlack <= kCleanSlack);

// Markup mode on the trimmed text into out, which has room for its size plus
// kSlack: the script rule, then the collapsing pass outside script blocks.
size_t cleanMarkup(std::string_view text, CleanState& state, char* out, CleanPath path) {
#if defined(QUORVIN_HAVE_AVX2_PATH)
  if (path == CleanPath::kAvx2) return cleanMarkupAvx2(text, state, out);
#endif
  if (containsScript(text, path)) state.InScript = !state.InScript;
  if (!state.InScript) return collapse(text.data(), text.size(), out, state.InTag, path);
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return text.size();
}

}  // namespace

size_t cleanLine(std::string_view line, bool markup, CleanState& state, char* out) {
  std::string_view text = line.substr(0, trimmedLength(line));
  if (markup) return cleanMarkup(text, state, out, activePath.load(std::memory_order_relaxed));
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return text.size();
}

void cleanLine(std::string_view line, bool markup, CleanState& state, std::string& out) {
  // The line may lie inside out; work from a copy then.
  if (!out.empty() && line.data() >= out.data() && line.data() < out.data() + out.size()) {
    std::string copy(line);
    cleanLine(copy, markup, state, out);
    return;
  }
  std::string_view text = line.substr(0, trimmedLength(line));
  if (!markup) {
    out.assign(text);
    return;
  }
  // Only the part beyond out's current size is zero-filled by resize.
  out.resize(text.size() + kSlack);
  out.resize(cleanMarkup(text, state, out.data(), activePath.load(std::memory_order_relaxed)));
}

std::string cleanLine(std::string_view line, bool markup, CleanState& state) {
  std::string out;
  cleanLine(line, markup, state, out);
  return out;
}

bool cleanPathSupported(CleanPath path) {
  return supported(path);
}

bool selectCleanPath(CleanPath path) {
  if (!supported(path)) return false;
  activePath.store(path, std::memory_order_relaxed);
  return true;
}

CleanPath selectedCleanPath() {
  return activePath.load(std::memory_order_relaxed);
}

}  // namespace quorvin
