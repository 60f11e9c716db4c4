// Listing a folder of 100,000 entries with a mask, as a run over a large
// flat tree does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"

namespace {

// Times folder listings under two masks against one temporary folder of empty files. The folder is
// filled on the first benchmark call, before any timing, shared by both masks, and removed with
// its contents when the static object is destroyed at exit.
class BigFolder {
 public:
  explicit BigFolder(int count) {
    std::string templ = "/tmp/quorvin-bench-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so path_ is copied only afterwards.
    if (!::mkdtemp(templ.data())) std::abort();
    path_ = templ;
    for (int i = 0; i < count; ++i) {
      // Odd numbers get .htm and even ones .txt, as in page0.txt and page1.htm, so 100,000 files
      // split into halves.
      std::string name = path_ + "/page" + std::to_string(i) + (i % 2 ? ".htm" : ".txt");
      int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) std::abort();
      ::close(fd);
    }
  }
  ~BigFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_ListFolder(benchmark::State& state, const char* mask) {
  static BigFolder folder(100000);
  std::vector<quorvin::platform::FolderEntry> entries;
  for (auto _ : state) {
    int rc = quorvin::platform::fs().listFolder(folder.path() + "/" + mask, 63, &entries);
    if (rc != 0) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(entries.data());
  }
  state.counters["entries"] = static_cast<double>(entries.size());
  state.SetItemsProcessed(state.iterations() * 100002);
}
BENCHMARK_CAPTURE(BM_ListFolder, htm, "*.HTM")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListFolder, all, "*.*")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
