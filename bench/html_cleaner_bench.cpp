// The HTML cleaner's throughput on the lines of real HTML pages, one core,
// beside the classic markup cleanLine on the same lines in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench/corpus.h"
#include "engine/clean_path.h"
#include "engine/html_cleaner.h"
#include "engine/line_cleaner.h"
#include "engine/stream_cleaner.h"
#include "engine/text_lines.h"

namespace quorvin {
namespace {

// Every line of the corpus in one block, and each file's lines; and each
// file's bytes as they are, line ends included.
struct Corpus {
  std::string bytes;
  std::vector<std::vector<std::string_view>> files;
  std::vector<std::string> texts;
};

std::string readBytes(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[1 << 16];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, got);
    std::fclose(f);
  }
  return text;
}

void readFile(const std::string& path, std::vector<std::pair<size_t, size_t>>& spans,
              std::string& bytes) {
  LineReader reader;
  reader.open(path);
  std::string line;
  while (!reader.atEnd()) {
    reader.readLine(line);
    spans.emplace_back(bytes.size(), line.size());
    bytes += line;
  }
  reader.close();
}

const Corpus& corpus() {
  static const Corpus lines = [] {
    Corpus out;
    std::vector<std::vector<std::pair<size_t, size_t>>> files;
    std::string folder = bench::corpusFolder();
    if (folder.empty()) {
      bench::warnGenerated();
      std::string sample = bench::generatedHtml(50 << 20);
      std::string path = std::filesystem::temp_directory_path() / "quorvin-html-bench.html";
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(sample.data(), 1, sample.size(), f);
        std::fclose(f);
      }
      readFile(path, files.emplace_back(), out.bytes);
      out.texts.push_back(std::move(sample));
      std::filesystem::remove(path);
    } else {
      for (const std::string& file : bench::corpusFiles(folder)) {
        readFile(file, files.emplace_back(), out.bytes);
        out.texts.push_back(readBytes(file));
      }
    }
    for (const auto& spans : files) {
      auto& views = out.files.emplace_back();
      for (const auto& [at, size] : spans) views.emplace_back(out.bytes.data() + at, size);
    }
    return out;
  }();
  return lines;
}

void report(benchmark::State& state, size_t kept) {
  const Corpus& c = corpus();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(c.bytes.size()));
  state.counters["kept%"] = 100.0 * static_cast<double>(kept) / static_cast<double>(c.bytes.size());
}

// The classic cleaner in markup mode, as the window cleans.
void BM_ClassicMarkup(benchmark::State& state) {
  const Corpus& c = corpus();
  std::string out;
  size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (const auto& file : c.files) {
      CleanState clean;
      for (std::string_view line : file) {
        cleanLine(line, true, clean, out);
        kept += out.size();
      }
    }
    benchmark::DoNotOptimize(kept);
  }
  report(state, kept);
}

// The HTML cleaner, each line whole (parts: 0) or in parts of a given size,
// into one buffer per file as a writer would hold it.
void cleanHtml(benchmark::State& state, size_t partSize) {
  const Corpus& c = corpus();
  std::string out;
  size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (const auto& file : c.files) {
      HtmlCleaner cleaner;
      out.clear();
      for (std::string_view line : file) {
        if (partSize == 0) {
          cleaner.clean(line, out);
        } else {
          for (size_t at = 0; at < line.size(); at += partSize) {
            cleaner.clean(line.substr(at, partSize), out);
          }
        }
        cleaner.endLine(out);
        out += "\r\n";
      }
      kept += out.size() - 2 * file.size();  // the line ends are not the corpus's
    }
    benchmark::DoNotOptimize(kept);
  }
  report(state, kept);
}

void BM_HtmlCleaner(benchmark::State& state) {
  cleanHtml(state, 0);
}

// Each line into a buffer of its own, reused, as BM_ClassicMarkup cleans.
void BM_HtmlCleanerEachLine(benchmark::State& state) {
  const Corpus& c = corpus();
  std::string out;
  size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (const auto& file : c.files) {
      HtmlCleaner cleaner;
      for (std::string_view line : file) {
        out.clear();
        cleaner.clean(line, out);
        cleaner.endLine(out);
        kept += out.size();
      }
    }
    benchmark::DoNotOptimize(kept);
  }
  report(state, kept);
}

// Each path: 0 scalar, 1 SSE2, 2 AVX2.
void BM_HtmlCleanerPath(benchmark::State& state) {
  const CleanPath saved = selectedCleanPath();
  if (!selectCleanPath(static_cast<CleanPath>(state.range(0)))) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  cleanHtml(state, 0);
  selectCleanPath(saved);
}

// Lines in parts of a given size, as a reader with a small buffer hands them on.
void BM_HtmlCleanerParts(benchmark::State& state) {
  cleanHtml(state, static_cast<size_t>(state.range(0)));
}

// Each file as one part with LF inside, as a file read whole and not split
// into lines.
void BM_HtmlCleanerWholeFiles(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<std::string> files;
  size_t lineEnds = 0;
  for (const auto& file : c.files) {
    std::string& text = files.emplace_back();
    for (std::string_view line : file) {
      text += line;
      text += '\n';
    }
    lineEnds += file.size();
  }
  std::string out;
  size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (const std::string& text : files) {
      HtmlCleaner cleaner;
      out.clear();
      cleaner.clean(text, out);
      cleaner.endLine(out);
      kept += out.size();
    }
    kept -= lineEnds;
    benchmark::DoNotOptimize(kept);
  }
  report(state, kept);
}

// Each file's lines in one call, line ends and all, as the stream cleans
// them: into a string (argument 0), or through a stream's output to a sink
// that takes the bytes (1).
void BM_HtmlCleanerLines(benchmark::State& state) {
  const Corpus& c = corpus();
  class NullSink : public ByteSink {
   public:
    void write(const char*, size_t n) override { bytes += n; }
    size_t bytes = 0;
  } sink;
  CleanOutput output(sink);
  std::string out;
  size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (const std::string& text : c.texts) {
      HtmlCleaner cleaner;
      if (state.range(0) == 0) {
        out.clear();
        cleaner.cleanLines(text, LineEnds::kSystem, out);
        kept += out.size();
      } else {
        cleaner.cleanLines(text, LineEnds::kSystem, output);
      }
    }
    output.flush();
    benchmark::DoNotOptimize(kept);
  }
  if (state.range(0) != 0) kept = sink.bytes / static_cast<size_t>(state.iterations());
  size_t lineEnds = 0;
  for (const auto& file : c.files) lineEnds += 2 * file.size();
  report(state, kept - lineEnds);
}

BENCHMARK(BM_ClassicMarkup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlCleaner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlCleanerEachLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlCleanerPath)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlCleanerParts)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlCleanerWholeFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlCleanerLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvin

BENCHMARK_MAIN();
