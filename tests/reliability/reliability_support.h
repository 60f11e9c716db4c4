#pragma once
// Helpers of the reliability tests: what a file must hold once cleaned, worked
// out in-process with the engine's own line reader and cleanLine, and a
// snapshot of a tree to compare a run's leftovers against.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/line_cleaner.h"
#include "engine/rewriter.h"
#include "engine/text_lines.h"
#include "platform/file_system.h"
#include "tests/support/memory_file.h"
#include "tests/support/temp_dir.h"

namespace quorvin::test {

// What the rewriter leaves under a file's name once it has cleaned it: every
// line cleaned and followed by CR LF. A file with bytes after its first 0x1A
// is never rewritten (they would be lost), so it keeps its content.
inline std::string cleanedContent(std::string_view old, bool markup) {
  const size_t mark = old.find('\x1A');
  if (mark != std::string_view::npos && mark + 1 < old.size()) return std::string(old);
  LineReader reader;
  reader.open(std::make_unique<MemoryFile>(std::string(old)), "memory");
  CleanState state;
  std::string line;
  std::string out;
  while (!reader.atEnd()) {
    reader.readLine(line);
    out += cleanLine(line, markup, state);
    out += "\r\n";
  }
  reader.close();
  return out;
}

// What a run by the command line's defaults leaves under a file's name:
// each line cleaned by the HTML-aware cleaner (or as markup says, as
// --markup or --plain have it), with the file's own line ends
// when its text holds LF and no CR, else with CR LF after every line. A
// file with bytes after its first 0x1A keeps its content.
inline std::string cleanedByDefaults(std::string_view old, Markup markup = Markup::kHtml) {
  const size_t mark = old.find('\x1A');
  if (mark != std::string_view::npos && mark + 1 < old.size()) return std::string(old);
  const std::string_view text = old.substr(0, mark);
  const LineEnds ends = detectedLineEnds(text.find('\r') != std::string_view::npos,
                                         text.find('\n') != std::string_view::npos);
  LineReader reader;
  reader.open(std::make_unique<MemoryFile>(std::string(old)), "memory", ends);
  FileCleaner cleaner({markup});
  std::string line;
  std::string cleaned;
  std::string out;
  while (!reader.atEnd()) {
    reader.readLine(line);
    cleaner.clean(line, cleaned);
    out += cleaned;
    out += ends == LineEnds::kKeep ? reader.lastLineEnd() : std::string_view("\r\n");
  }
  reader.close();
  return out;
}

// How many times a test starts quorvin-clean to kill it or to run two at
// once: fewer on Windows, where each start under Wine takes a few hundred
// milliseconds.
inline constexpr int timesHere(int posix, int windows) {
#ifdef _WIN32
  (void)posix;
  return windows;
#else
  (void)windows;
  return posix;
#endif
}

// True when name is a scratch file of a run: "QUORVIN2.TMP", or a job's
// "QUORVIN2.<k>.TMP".
inline bool isScratchName(std::string_view name) {
  return name.size() >= 12 && name.substr(0, 8) == "QUORVIN2" &&
         name.substr(name.size() - 4) == ".TMP";
}

// Every file under root (not following links), by path relative to root,
// written with '/'.
inline std::map<std::string, std::string> filesUnder(const std::string& root) {
  namespace stdfs = std::filesystem;
  std::map<std::string, std::string> files;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    if (entry.symlink_status().type() != std::filesystem::file_type::regular) continue;
    const std::string path = entry.path().string();
    std::string relative = path.substr(root.size() + 1);
#ifdef _WIN32
    for (char& c : relative)
      if (c == '\\') c = '/';
#endif
    std::string content;
    try {
      content = readFile(path);
    } catch (const std::runtime_error&) {
      // An unreadable file shows as empty.
    }
    files.emplace(std::move(relative), std::move(content));
  }
  return files;
}

#ifndef _WIN32
// The user the tests run programs as where permissions must bite: "nobody"
// when the tests run as root (as CI does), else the tests' own user.
inline constexpr unsigned kNobody = 65534;
// A user no process has but the one a test starts, for a test that limits
// how many processes and threads the user may have: those of tests running
// beside it as "nobody" do not count against it.
inline constexpr unsigned kLoneUser = 65533;
inline bool runAsRoot() {
  return ::geteuid() == 0;
}
// argv run as that user: through setpriv when the tests run as root. The
// build folder, which holds the program and is the tests' current folder,
// may sit where that user cannot go (a clone in a home folder of mode 0700):
// so the program argv[0] names runs from a copy in a folder every user may
// enter, made once a test program and removed when it ends, and from that
// folder as its current one, or from `from` when given (entered before the
// user changes, so that it may be one the user cannot enter). quorvin-clean
// links no library of the build tree, so its copy runs alone.
inline std::vector<std::string> unprivileged(std::vector<std::string> argv,
                                             const std::string& from = {},
                                             unsigned user = kNobody) {
  if (!runAsRoot()) return argv;
  static const TempDir programs;
  const std::string copy = programs / std::filesystem::path(argv.at(0)).filename().string();
  if (!exists(copy)) {
    EXPECT_EQ(::chmod(programs.path().c_str(), 0755), 0) << programs.path();
    std::filesystem::copy_file(argv[0], copy);
  }
  argv[0] = copy;
  std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                                      "--regid=" + std::to_string(user), "--clear-groups"};
  const std::vector<std::string> enter = {"/usr/bin/env",
                                          "--chdir=" + (from.empty() ? programs.path() : from)};
  wrapped.insert(from.empty() ? wrapped.end() : wrapped.begin(), enter.begin(), enter.end());
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}
// argv run under a resource limit, as prlimit's option gives it ("--nproc=12");
// outside unprivileged(), so that the program copied is the one limited.
inline std::vector<std::string> limited(const std::string& limit, std::vector<std::string> argv) {
  std::vector<std::string> wrapped = {"/usr/bin/prlimit", limit};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}
// Gives path (not what is below it) to that user.
inline void giveToUnprivileged(const std::string& path, unsigned user = kNobody) {
  if (runAsRoot()) {
    EXPECT_EQ(::lchown(path.c_str(), user, user), 0) << path;
  }
}

// The permission bits of a file itself.
inline unsigned permissionsOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}
#endif

}  // namespace quorvin::test
