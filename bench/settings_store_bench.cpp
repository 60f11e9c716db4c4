// Loading and saving the settings through the POSIX store when the store file
// holds many other keys, and the store's text parser and writer alone. The
// store lives in a temporary folder on disk, so a save's figure includes
// forcing the file to disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "engine/records.h"
#include "platform/places.h"
#include "platform/posix/registry_text.h"
#include "settings/settings_store.h"

namespace quorvin {
namespace {

struct NoView : SettingsView {
  void cl_(bool) override {}
};

// A store of `keys` keys of another program, about 250 bytes each (a string,
// a number and a short byte list), with the eight settings values in the
// last key, where a search from the front finds them last.
std::string storeText(int keys) {
  std::string text = "REGEDIT4\n\n";
  char line[160];
  for (int i = 0; i < keys; ++i) {
    std::snprintf(line, sizeof line,
                  "[HKEY_CURRENT_USER\\Software\\Vendor\\Application\\Documents\\Item%06d]\n"
                  "\"Path\"=\"C:\\\\Users\\\\someone\\\\Documents\\\\file%06d.txt\"\n"
                  "\"Size\"=dword:%08x\n",
                  i, i, i * 7);
    text += line;
    text +=
        "\"Flags\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
        "  17,18,19,1a,1b,1c\n\n";
  }
  text +=
      "[HKEY_CURRENT_USER\\Software\\Ostrevel\\Quorvin]\n"
      "\"BAK\"=dword:00000001\n\"close\"=dword:00000000\n\"zml\"=dword:00000001\n"
      "\"Readonly\"=dword:00000001\n\"tool\"=dword:00000001\n\"sycs\"=dword:00000001\n"
      "\"HTM\"=dword:00000001\n\"dir\"=\"/srv/www\"\n\n";
  return text;
}

const std::string& cachedText(int keys) {
  static std::map<int, std::string> texts;
  auto [it, added] = texts.try_emplace(keys);
  if (added) it->second = storeText(keys);
  return it->second;
}

// XDG_CONFIG_HOME pointed at a fresh temporary folder holding the store, for
// as long as this lives.
class StoreFolder {
 public:
  explicit StoreFolder(const std::string& text) {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvin-store-bench-XXXXXX");
    if (!::mkdtemp(templ.data())) std::abort();
    root_ = templ;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    std::filesystem::create_directories(root_ / "Ostrevel");
    std::ofstream(platform::settingsStorePath(), std::ios::binary) << text;
  }
  ~StoreFolder() {
    setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    std::filesystem::remove_all(root_);
  }

 private:
  std::filesystem::path root_;
  std::string old_;
};

void BM_Load(benchmark::State& state) {
  const std::string& text = cachedText(static_cast<int>(state.range(0)));
  StoreFolder folder(text);
  NoView view;
  for (auto _ : state) {
    Settings settings;
    regcl(false, settings, view);
    if (settings.LastFolder != "/srv/www") state.SkipWithError("the settings did not load");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// Every save changes all eight values, so each is written.
void BM_Save(benchmark::State& state) {
  const std::string& text = cachedText(static_cast<int>(state.range(0)));
  StoreFolder folder(text);
  NoView view;
  Settings settings;
  for (auto _ : state) {
    const bool on = settings.UsageCount % 2 == 0;
    settings.KeepBackups = settings.SafeExit = settings.ProcessSubfolders =
        settings.ProcessProtected = settings.ShowUsageCount = settings.MarkupMode = on;
    ++settings.UsageCount;
    settings.LastFolder = on ? "/srv/a" : "/srv/b";
    regcl(true, settings, view);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// A save as most are: only the usage count changed since the last one.
void BM_SaveCount(benchmark::State& state) {
  const std::string& text = cachedText(static_cast<int>(state.range(0)));
  StoreFolder folder(text);
  NoView view;
  Settings settings;
  regcl(false, settings, view);
  for (auto _ : state) {
    ++settings.UsageCount;
    regcl(true, settings, view);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The floor under BM_Save: the store's text written whole eight times, each
// to a new file forced to disk and renamed over the store, as each of the
// eight values of a save is.
void BM_EightDurableWrites(benchmark::State& state) {
  const std::string& text = cachedText(static_cast<int>(state.range(0)));
  StoreFolder folder(text);
  const std::string store = platform::settingsStorePath();
  const std::string temp = store + ".new";
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) {
      int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
          ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), store.c_str()) != 0)
        state.SkipWithError("a write failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ParseText(benchmark::State& state) {
  const std::string& text = cachedText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    platform::RegistryTextParse parsed = platform::parseRegistryText(text);
    if (!parsed.ok) state.SkipWithError("the text did not parse");
    benchmark::DoNotOptimize(parsed.text.keys.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_FormatText(benchmark::State& state) {
  const std::string& text = cachedText(static_cast<int>(state.range(0)));
  const platform::RegistryText parsed = platform::parseRegistryText(text).text;
  for (auto _ : state) {
    std::string out = platform::formatRegistryText(parsed);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

#define STORE_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Load) STORE_SIZES;
BENCHMARK(BM_Save) STORE_SIZES;
BENCHMARK(BM_SaveCount) STORE_SIZES;
BENCHMARK(BM_EightDurableWrites) STORE_SIZES;
BENCHMARK(BM_ParseText) STORE_SIZES;
BENCHMARK(BM_FormatText) STORE_SIZES;

}  // namespace
}  // namespace quorvin

BENCHMARK_MAIN();
