// The stream cleaner on the corpus joined into one text, in memory, one
// core: the cleaning work of `quorvin-clean -` without the system calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "engine/block_cleaner.h"
#include "engine/clean_path.h"
#include "engine/line_cleaner.h"
#include "engine/stream_cleaner.h"
#include "tests/support/memory_file.h"

namespace quorvin {
namespace {

// The corpus files one after another, as `cat` joins them.
const std::string& corpusText() {
  static const std::string text = [] {
    std::string folder = bench::corpusFolder();
    if (folder.empty()) {
      bench::warnGenerated();
      return bench::generatedHtml(50 << 20);
    }
    std::string all;
    for (const std::string& file : bench::corpusFiles(folder)) {
      if (FILE* f = std::fopen(file.c_str(), "rb")) {
        char buf[1 << 16];
        for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, got);
        std::fclose(f);
      }
    }
    return all;
  }();
  return text;
}

// Without its CRs: one line to the window's rules.
const std::string& lfText(bool withWord) {
  static const std::string with = [] {
    std::string text = corpusText();
    std::erase(text, '\r');
    return text;
  }();
  static const std::string without = [] {
    std::string text = with;
    for (size_t at = 0; (at = text.find("cript", at)) != std::string::npos; ++at) text[at] = 'k';
    for (size_t at = 0; (at = text.find("CRIPT", at)) != std::string::npos; ++at) text[at] = 'K';
    return text;
  }();
  return withWord ? with : without;
}

class NullSink : public ByteSink {
 public:
  void write(const char*, size_t n) override { bytes += n; }
  size_t bytes = 0;
};

void streamText(benchmark::State& state, const std::string& text, CleanRules rules) {
  StreamLimits limits;
  limits.readSize = static_cast<size_t>(state.range(0)) << 10;
  StreamCleaner cleaner(rules, limits);
  size_t out = 0;
  test::MemoryFile in(text, {}, true);
  for (auto _ : state) {
    in.seek(0);
    NullSink sink;
    cleaner.clean(in, "corpus", sink);
    out = sink.bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["kept%"] = 100.0 * static_cast<double>(out) / static_cast<double>(text.size());
}

// Argument: the bytes of each read, in KiB.
void BM_StreamMarkup(benchmark::State& state) {
  streamText(state, corpusText(), {Markup::kClassic, LineEnds::kSystem});
}
void BM_StreamPlain(benchmark::State& state) {
  streamText(state, corpusText(), {Markup::kPlain, LineEnds::kSystem});
}
// Argument: the path of the kernels (CleanPath), reads of 256 KiB.
void streamByPath(benchmark::State& state, Markup markup) {
  const CleanPath saved = selectedCleanPath();
  if (!selectCleanPath(static_cast<CleanPath>(state.range(0)))) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  StreamLimits limits;
  StreamCleaner cleaner({markup, LineEnds::kSystem}, limits);
  const std::string& text = corpusText();
  test::MemoryFile in(text, {}, true);
  for (auto _ : state) {
    in.seek(0);
    NullSink sink;
    cleaner.clean(in, "corpus", sink);
  }
  selectCleanPath(saved);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
void BM_StreamMarkupByPath(benchmark::State& state) {
  streamByPath(state, Markup::kClassic);
}
void BM_StreamPlainByPath(benchmark::State& state) {
  streamByPath(state, Markup::kPlain);
}
void BM_StreamHtmlByPath(benchmark::State& state) {
  streamByPath(state, Markup::kHtml);
}
void BM_StreamMarkupKeepLineEnds(benchmark::State& state) {
  streamText(state, corpusText(), {Markup::kClassic, LineEnds::kKeep});
}
// The HTML-aware markup mode, CR LF line ends written as they are, or kept.
void BM_StreamHtml(benchmark::State& state) {
  streamText(state, corpusText(), {Markup::kHtml, LineEnds::kSystem});
}
void BM_StreamHtmlKeepLineEnds(benchmark::State& state) {
  streamText(state, corpusText(), {Markup::kHtml, LineEnds::kKeep});
}
// The corpus with LF line ends, each LF a line end of its own.
void BM_StreamHtmlLfKept(benchmark::State& state) {
  streamText(state, lfText(true), {Markup::kHtml, LineEnds::kKeep});
}

// The corpus with LF line ends: one line, which the word makes a script line.
void BM_StreamOneLineWithWord(benchmark::State& state) {
  streamText(state, lfText(true), {Markup::kClassic, LineEnds::kSystem});
}
// One line without the word: read ahead to its end, then cleaned.
void BM_StreamOneLineWithoutWord(benchmark::State& state) {
  streamText(state, lfText(false), {Markup::kClassic, LineEnds::kSystem});
}

// As BM_StreamMarkup, the text read from a file by the system (set
// QUORVIN_STREAM_FILE to a file holding it, in memory); the time includes
// the system's copy of each read.
void BM_StreamMarkupFromFile(benchmark::State& state) {
  const char* path = std::getenv("QUORVIN_STREAM_FILE");
  if (!path) {
    state.SkipWithError("QUORVIN_STREAM_FILE is not set");
    return;
  }
  StreamCleaner cleaner({Markup::kClassic, LineEnds::kSystem}, {});
  int64_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<platform::File> in;
    if (platform::fs().open(path, platform::kRead, platform::kShareRead,
                            platform::Disposition::kOpenExisting, &in) != 0) {
      state.SkipWithError("cannot open QUORVIN_STREAM_FILE");
      return;
    }
    NullSink sink;
    bytes += cleaner.clean(*in, path, sink).textBytes;
  }
  state.SetBytesProcessed(bytes);
}

// The block pass alone over the whole corpus, under each rule.
void BM_BlockPass(benchmark::State& state) {
  const std::string& text = corpusText();
  std::vector<char> out(2 * text.size() + kBlockSlack);
  const BlockRule rule = state.range(0) ? BlockRule::kCollapse : BlockRule::kTrim;
  for (auto _ : state) {
    BlockState block;
    benchmark::DoNotOptimize(
        cleanBlock(text.data(), text.size() - 1, LineEnds::kSystem, rule, block, out.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_FindScript(benchmark::State& state) {
  const std::string& text = corpusText();
  for (auto _ : state) {
    size_t found = 0;
    for (size_t at = 0; at < text.size(); ++found)
      at += findScript(text.data() + at, text.size() - at) + 1;
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_StreamMarkup)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamPlain)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamMarkupByPath)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamPlainByPath)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamHtmlByPath)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamMarkupFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamMarkupKeepLineEnds)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamHtml)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamHtmlKeepLineEnds)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamHtmlLfKept)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamOneLineWithWord)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamOneLineWithoutWord)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindScript)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvin

BENCHMARK_MAIN();
