// cleanLine throughput on the lines of real HTML pages, one core.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench/corpus.h"
#include "engine/clean_path.h"
#include "engine/line_cleaner.h"
#include "engine/text_lines.h"
#include "platform/file_system.h"

namespace quorvin {
namespace {

// Every line of the corpus in one block, with the index of each file's first line.
struct Lines {
  std::string bytes;
  // Views into bytes, so the text must be complete before they are made: growing the string could
  // move its buffer and leave them dangling.
  std::vector<std::string_view> lines;
  std::vector<size_t> fileStarts;
};

// Appends the reader's remaining lines to bytes and notes each as an offset and a length, which
// stay valid when bytes reallocates. If bytes already holds 10 bytes, a 5-byte line is noted as
// (10, 5).
void readLines(LineReader& reader, std::vector<std::pair<size_t, size_t>>& spans,
               std::string& bytes) {
  std::string line;
  while (!reader.atEnd()) {
    reader.readLine(line);
    spans.emplace_back(bytes.size(), line.size());
    bytes += line;
  }
  reader.close();
}

// Built on the first call and kept for the rest of the run, so the benchmarks share one corpus and
// call this before their timed loops.
const Lines& corpusLines() {
  static const Lines lines = [] {
    Lines out;
    std::vector<std::pair<size_t, size_t>> spans;
    std::string folder = bench::corpusFolder();
    if (folder.empty()) {
      bench::warnGenerated();
      std::string sample = bench::generatedHtml(50 << 20);
      std::string path = std::filesystem::temp_directory_path() / "quorvin-bench-sample.html";
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(sample.data(), 1, sample.size(), f);
        std::fclose(f);
      }
      LineReader reader;
      reader.open(path);
      out.fileStarts.push_back(0);
      readLines(reader, spans, out.bytes);
      std::filesystem::remove(path);
    } else {
      for (const std::string& file : bench::corpusFiles(folder)) {
        // Taken before the file is read, the span count is the index of its first line: after a
        // first file of 3 lines, the second starts at 3.
        out.fileStarts.push_back(spans.size());
        LineReader reader;
        reader.open(file);
        readLines(reader, spans, out.bytes);
      }
    }
    // Offsets become views only here, once no more text will be appended.
    for (const auto& [at, size] : spans) out.lines.emplace_back(out.bytes.data() + at, size);
    return out;
  }();
  return lines;
}

// One iteration cleans the whole corpus, carrying the cleaner's state from line to line. The
// string is declared outside the loop so that its storage can be reused.
void cleanCorpus(benchmark::State& state, bool markup) {
  const Lines& corpus = corpusLines();
  std::string out;
  for (auto _ : state) {
    size_t next = 0;
    CleanState clean;
    size_t kept = 0;
    for (size_t i = 0; i < corpus.lines.size(); ++i) {
      if (next < corpus.fileStarts.size() && corpus.fileStarts[next] == i) {
        clean = CleanState{};
        ++next;
      }
      cleanLine(corpus.lines[i], markup, clean, out);
      kept += out.size();
    }
    benchmark::DoNotOptimize(kept);
    // Each iteration overwrites this counter, so the last one's share is reported: 30 bytes kept
    // of 40 give 75.
    state.counters["kept%"] =
        100.0 * static_cast<double>(kept) / static_cast<double>(corpus.bytes.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(corpus.bytes.size()));
  state.counters["lines"] = static_cast<double>(corpus.lines.size());
}

void BM_CleanLineMarkup(benchmark::State& state) {
  cleanCorpus(state, true);
}
void BM_CleanLinePlain(benchmark::State& state) {
  cleanCorpus(state, false);
}

// Markup mode on each path of the cleaner: 0 scalar, 1 SSE2, 2 AVX2.
void BM_CleanLineMarkupPath(benchmark::State& state) {
  auto path = static_cast<CleanPath>(state.range(0));
  // The selected path outlives this benchmark, so it is put back after the run for those that
  // follow.
  CleanPath saved = selectedCleanPath();
  if (!selectCleanPath(path)) {
    state.SkipWithError("not supported by this processor");
    // SkipWithError only marks the run as failed; the return is what keeps the corpus from being
    // cleaned.
    return;
  }
  cleanCorpus(state, true);
  selectCleanPath(saved);
}

// Markup mode into a plain buffer, as the line loops clean.
void BM_CleanLineMarkupIntoBuffer(benchmark::State& state) {
  const Lines& corpus = corpusLines();
  std::vector<char> out;
  for (auto _ : state) {
    size_t next = 0;
    CleanState clean;
    size_t kept = 0;
    for (size_t i = 0; i < corpus.lines.size(); ++i) {
      if (next < corpus.fileStarts.size() && corpus.fileStarts[next] == i) {
        clean = CleanState{};
        ++next;
      }
      // This cleanLine gets a bare pointer and cannot grow the buffer, so room for the line plus
      // kCleanSlack must exist beforehand. The buffer never shrinks, so resizing stops once the
      // longest line has been met.
      if (out.size() < corpus.lines[i].size() + kCleanSlack)
        out.resize(corpus.lines[i].size() + kCleanSlack);
      kept += cleanLine(corpus.lines[i], true, clean, out.data());
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(corpus.bytes.size()));
}

// One line as long as a whole LF-only file, without the word that would make
// all of it a script line.
void BM_CleanLineOneHugeLine(benchmark::State& state) {
  std::string text = bench::generatedHtml(32 << 20);
  std::erase(text, '\r');
  // Turns "script" into "scrypt", keeping the length. The next search starts at the same place,
  // where the changed word no longer matches, so the loop moves on.
  for (size_t at = text.find("script"); at != std::string::npos; at = text.find("script", at)) {
    text[at + 3] = 'y';
  }
  std::string out;
  for (auto _ : state) {
    CleanState clean;
    cleanLine(text, state.range(0) != 0, clean, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_CleanLineMarkup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanLinePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanLineMarkupPath)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanLineMarkupIntoBuffer)->Unit(benchmark::kMillisecond);
// Argument 1 runs markup mode, 0 plain mode.
BENCHMARK(BM_CleanLineOneHugeLine)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvin

BENCHMARK_MAIN();
