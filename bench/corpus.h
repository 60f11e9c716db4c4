#pragma once
// The benchmark corpus: real HTML pages with CR LF line ends, built by
// bench/make-corpus. QUORVIN_CORPUS names the folder; by default it is
// bench/.cache/corpus, built on first use. Without it the benchmarks fall back
// to a generated sample and say so.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvin::bench {

inline std::filesystem::path benchFolder() {
  return std::filesystem::path(__FILE__).parent_path();
}

// Runs make-corpus for folder; true when it succeeded. The folder goes to the
// script as an argument, never through a shell.
inline bool buildCorpus(const std::string& folder) {
  std::string script = (benchFolder() / "make-corpus").string();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execl("/bin/bash", "bash", script.c_str(), folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The corpus folder, built when missing; empty when there is none.
inline std::string corpusFolder() {
  const char* env = std::getenv("QUORVIN_CORPUS");
  std::string folder = env && *env ? env : (benchFolder() / ".cache" / "corpus").string();
  if (!std::filesystem::exists(std::filesystem::path(folder) / ".complete") &&
      !buildCorpus(folder)) {
    return {};
  }
  return folder;
}

// The corpus's HTML files in a stable order.
inline std::vector<std::string> corpusFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".html") {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A page of typical markup with indentation, runs of spaces, a script block
// and CR LF line ends, repeated to about size bytes.
inline std::string generatedHtml(size_t size) {
  const std::string page =
      "<!DOCTYPE html>\r\n<html lang=\"en\">\r\n  <head>\r\n    <meta charset=\"utf-8\" />\r\n"
      "    <title>Sample  page</title>\r\n    <script type=\"text/javascript\">\r\n"
      "      var  x  =  1;   \r\n    </script>\r\n  </head>\r\n  <body>\r\n"
      "    <div class=\"section\"   id=\"intro\">\r\n"
      "      <p>The  quick brown   fox jumps over the lazy dog,   again and again.  </p>\r\n"
      "      <p>  Lorem ipsum dolor sit amet, <a href=\"x.html\">consectetur</a>  adipiscing"
      " elit,   sed do eiusmod tempor incididunt ut labore.</p>\r\n"
      "      <pre>    code   block    </pre>\r\n    </div>\r\n  </body>\r\n</html>\r\n";
  std::string out;
  out.reserve(size + page.size());
  while (out.size() < size) out += page;
  return out;
}

inline void warnGenerated() {
  std::fprintf(stderr,
               "warning: no corpus (bench/make-corpus failed); measuring a generated sample\n");
}

}  // namespace quorvin::bench
