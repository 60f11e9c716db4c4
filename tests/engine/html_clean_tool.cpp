// Cleans pages with the HTML cleaner, for the render-equivalence test.
//
//   html_clean_tool [--parts N | --lines] IN OUT [IN OUT ...]
//
// Each IN is read whole and cut into lines at CR LF, CR and LF; each line
// goes to one cleaner per file (in parts of N bytes with --parts) and is
// written to OUT with the line end it had. With --lines the whole page goes
// to the cleaner's cleanLines at once, its line ends kept. Exits 1 on the
// first error.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/html_cleaner.h"

namespace {

bool readWhole(const char* path, std::string& bytes) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  bytes.clear();
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool writeWhole(const char* path, const std::string& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

// The page's whole lines at once, then its last line if no line end ends it.
std::string cleanLines(std::string_view page) {
  quorvin::HtmlCleaner cleaner;
  std::string out;
  const size_t whole = page.find_last_of("\r\n") + 1;  // 0 when none
  cleaner.cleanLines(page.substr(0, whole), quorvin::LineEnds::kKeep, out);
  cleaner.clean(page.substr(whole), out);
  cleaner.endLine(out);
  return out;
}

std::string cleanPage(std::string_view page, size_t partSize) {
  quorvin::HtmlCleaner cleaner;
  std::string out;
  out.reserve(page.size());
  size_t start = 0;
  while (start < page.size()) {
    size_t end = page.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = page.size();
    const std::string_view line = page.substr(start, end - start);
    if (partSize == 0) {
      cleaner.clean(line, out);
    } else {
      for (size_t at = 0; at < line.size(); at += partSize) {
        cleaner.clean(line.substr(at, partSize), out);
      }
    }
    cleaner.endLine(out);
    size_t next = end;
    if (next < page.size() && page[next] == '\r') ++next;
    if (next < page.size() && page[next] == '\n') ++next;
    out.append(page.substr(end, next - end));
    start = next;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  size_t partSize = 0;
  bool lines = false;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--parts") == 0) {
    partSize = std::strtoul(argv[arg + 1], nullptr, 10);
    arg += 2;
  } else if (arg < argc && std::strcmp(argv[arg], "--lines") == 0) {
    lines = true;
    ++arg;
  }
  if (arg >= argc || (argc - arg) % 2 != 0) {
    std::fprintf(stderr, "usage: html_clean_tool [--parts N | --lines] IN OUT [IN OUT ...]\n");
    return 2;
  }
  std::string page;
  for (; arg + 1 < argc; arg += 2) {
    if (!readWhole(argv[arg], page)) {
      std::fprintf(stderr, "html_clean_tool: %s: %s\n", argv[arg], std::strerror(errno));
      return 1;
    }
    if (!writeWhole(argv[arg + 1], lines ? cleanLines(page) : cleanPage(page, partSize))) {
      std::fprintf(stderr, "html_clean_tool: %s: %s\n", argv[arg + 1], std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
