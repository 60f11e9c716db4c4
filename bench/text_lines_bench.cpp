// Reading, cleaning and writing whole files through LineReader and
// LineWriter, from and to files in the page cache.
//
//   text_lines_bench [benchmark flags]   runs the benchmarks
//   text_lines_bench --filter [--plain]  cleans standard input to standard
//                                        output (for bench/memory-check)
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "engine/io_error.h"
#include "engine/line_cleaner.h"
#include "engine/text_lines.h"
#include "engine/write_cleaned_line.h"
#include "platform/file_system.h"

namespace quorvin {
namespace {

struct Corpus {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  int64_t bytes = 0;
  std::filesystem::path scratch;

  ~Corpus() {
    std::error_code ignored;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
  }
};

const Corpus& corpus() {
  static const Corpus files = [] {
    Corpus c;
    // Outputs go to memory where there is such a file system, so that the
    // disk's write-back does not enter the figures.
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    c.scratch = base / ("quorvin-text-lines-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(c.scratch);
    std::string folder = bench::corpusFolder();
    if (folder.empty()) {
      bench::warnGenerated();
      std::string sample = bench::generatedHtml(50 << 20);
      std::string path = (c.scratch / "sample.html").string();
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(sample.data(), 1, sample.size(), f);
        std::fclose(f);
      }
      c.inputs.push_back(path);
    } else {
      c.inputs = bench::corpusFiles(folder);
    }
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      c.outputs.push_back((c.scratch / (std::to_string(i) + ".html")).string());
      c.bytes += static_cast<int64_t>(std::filesystem::file_size(c.inputs[i]));
    }
    return c;
  }();
  return files;
}

// Reads every line of the file; returns the bytes of the lines.
size_t readFile(const std::string& path, std::string& line) {
  LineReader reader;
  reader.open(path);
  size_t total = 0;
  while (!reader.atEnd()) {
    reader.readLine(line);
    total += line.size();
  }
  reader.close();
  return total;
}

// The line loop of the rewriter and of quorvin-clean -.
void cleanStream(LineReader& reader, LineWriter& writer, bool markup, std::string& spare) {
  CleanState state;
  while (!reader.atEnd()) {
    writeCleanedLine(writer, reader.readLineView(), markup, state, "\r\n", spare);
  }
}

void cleanFile(const std::string& from, const std::string& to, bool markup, std::string& spare) {
  LineReader reader;
  LineWriter writer;
  reader.open(from);
  std::unique_ptr<platform::File> file;
  if (int rc = platform::fs().open(to, platform::kWrite, platform::kShareRead,
                                   platform::Disposition::kCreateAlways, &file))
    throw IoError(rc, to);
  writer.open(std::move(file), to);
  cleanStream(reader, writer, markup, spare);
  reader.close();
  writer.close();
}

void BM_ReadLines(benchmark::State& state) {
  const Corpus& c = corpus();
  std::string line;
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& path : c.inputs) total += readFile(path, line);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * c.bytes);
}

// Every line of the file as a view; returns the bytes of the lines.
size_t viewFile(const std::string& path) {
  LineReader reader;
  reader.open(path);
  size_t total = 0;
  while (!reader.atEnd()) total += reader.readLineView().size();
  reader.close();
  return total;
}

void BM_ReadLineViews(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& path : c.inputs) total += viewFile(path);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * c.bytes);
}

void BM_ReadCleanWrite(benchmark::State& state) {
  const Corpus& c = corpus();
  bool markup = state.range(0) != 0;
  std::string spare;
  for (auto _ : state) {
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      cleanFile(c.inputs[i], c.outputs[i], markup, spare);
    }
  }
  state.SetBytesProcessed(state.iterations() * c.bytes);
  state.SetLabel(markup ? "markup" : "plain");
}

// The floor under the pipeline: the same files copied in blocks through the
// platform layer, with no line handling at all.
void BM_CopyFiles(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<char> block(kTextBufferSize);
  for (auto _ : state) {
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      std::unique_ptr<platform::File> in, out;
      if (platform::fs().open(c.inputs[i], platform::kRead, platform::kShareRead,
                              platform::Disposition::kOpenExisting, &in) != 0 ||
          platform::fs().open(c.outputs[i], platform::kWrite, platform::kShareRead,
                              platform::Disposition::kCreateAlways, &out) != 0) {
        state.SkipWithError("open failed");
        return;
      }
      size_t got = 0;
      while (in->read(block.data(), block.size(), &got) == 0 && got > 0) {
        out->write(block.data(), got);
      }
      in->close();
      out->close();
    }
  }
  state.SetBytesProcessed(state.iterations() * c.bytes);
}

BENCHMARK(BM_CopyFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLineViews)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCleanWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

int filter(bool markup) {
  try {
    LineReader reader;
    LineWriter writer;
    reader.open(platform::standardInput(), "-");
    writer.open(platform::standardOutput(), "-");
    std::string spare;
    cleanStream(reader, writer, markup, spare);
    reader.close();
    writer.close();
    return 0;
  } catch (const IoError& e) {
    std::fprintf(stderr, "text_lines_bench: %s\n", e.what());
    return 1;
  }
}

}  // namespace
}  // namespace quorvin

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--filter") == 0) {
    return quorvin::filter(!(argc >= 3 && std::strcmp(argv[2], "--plain") == 0));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
