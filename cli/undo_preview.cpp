#include "cli/undo_preview.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "engine/backup_list.h"
#include "engine/preview.h"
#include "engine/restore.h"
#include "engine/rewriter.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/places.h"

namespace quorvin::cli {
namespace {

// Names and messages, as text.
void print(std::string_view text) {
  platform::writeText(platform::StandardStream::kOutput, text);
}

// A file's own bytes, as they are.
void printBytes(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

std::string filesText(size_t n) {
  return std::to_string(n) + (n == 1 ? " file" : " files");
}

// Prints the preview of every file the dry run finds changed.
class DiffView : public RunView {
 public:
  DiffView(const Options& options, bool colour) : options_(options), colour_(colour) {}

  void setProgress(int) override {}
  void showNotice() override {}
  void setTotals(const std::string&) override {}
  void insertLogLine(const std::string&) override {}
  std::string fileMask() override { return options_.mask; }

  void fileDone(const FileReport& report) override {
    if (report.status == FileReport::Status::kPassedOver && !options_.quiet) {
      std::fflush(stdout);
      std::cerr << "quorvin-clean: " << report.path << ": passed over: " << report.reason << "\n";
    }
    if (report.status != FileReport::Status::kCleaned) return;
    ++changed_;
    PreviewOptions preview;
    preview.markup = !options_.plain;
    preview.lineEnds = options_.keepLineEnds ? LineEnds::kKeep : LineEnds::kSystem;
    previewFile(report.path, report.path, preview,
                [this](DiffLine kind, std::string_view line) { printLine(kind, line); });
  }

  size_t changed() const { return changed_; }

 private:
  void printLine(DiffLine kind, std::string_view line) {
    const char* start = nullptr;
    if (colour_) {
      switch (kind) {
        case DiffLine::kOldHeader:
        case DiffLine::kNewHeader:
          start = "\033[1m";
          break;
        case DiffLine::kHunk:
          start = "\033[36m";
          break;
        case DiffLine::kRemoved:
          start = "\033[31m";
          break;
        case DiffLine::kAdded:
          start = "\033[32m";
          break;
        case DiffLine::kContext:
        case DiffLine::kNoLineEnd:
          break;
      }
    }
    if (start) print(start);
    const bool named = kind == DiffLine::kOldHeader || kind == DiffLine::kNewHeader;
    if (named || kind == DiffLine::kHunk)
      print(line);
    else
      printBytes(line);
    print(start ? "\033[0m\n" : "\n");
  }

  const Options& options_;
  bool colour_;
  size_t changed_ = 0;
};

}  // namespace

int restoreListed(const Options& options) {
  AppState state;
  state.WindowsFolder = platform::windowsFolder() + platform::kSeparator;
  const RestoreCounts counts = restoreBackups(state, options.force, [&](const RestoreReport& r) {
    if (options.quiet) return;
    print(r.file);
    print("\n");
    if (r.outcome != RestoreReport::Outcome::kRestored) print("  left alone: " + r.reason + "\n");
  });
  if (!options.quiet) {
    if (counts.listed == 0) {
      print("Nothing to restore\n");
    } else {
      std::string summary = "Restored " + filesText(counts.restored);
      if (counts.leftAlone > 0) summary += ", left " + std::to_string(counts.leftAlone) + " alone";
      print(summary + "\n");
    }
  }
  std::fflush(stdout);
  return counts.leftAlone > 0 ? kExitLeftAlone : kExitDone;
}

int diffFolder(const Options& options) {
  platform::FileSystem& files = platform::fs();
  if (!files.folderExists(options.folder)) {
    std::cerr << "quorvin-clean: "
              << (files.fileExists(options.folder) ? "Not a folder: " : "Folder not found: ")
              << options.folder << "\n"
              << usageLine();
    return kExitUsage;
  }

  Settings settings = firstRunSettings();
  if (options.plain) settings.MarkupMode = false;
  if (options.noSubfolders) settings.ProcessSubfolders = false;
  if (options.skipProtected) settings.ProcessProtected = false;
  settings.KeepBackups = false;

  const bool colour =
      options.color == "always" ||
      (options.color == "auto" && platform::isTerminal(platform::StandardStream::kOutput));
  DiffView view(options, colour);
  AppState state;
  BackupList backups(state);
  RunContext run{settings, state, view, backups};
  run.dryRun = true;
  run.lineEnds = options.keepLineEnds ? LineEnds::kKeep : LineEnds::kSystem;
  // The walk starts at the folder as given, so the diff names paths that way.
  try {
    clzml_(run, options.folder, settings.ProcessSubfolders);
  } catch (...) {
    std::fflush(stdout);
    throw;
  }
  std::fflush(stdout);
  return view.changed() > 0 ? kExitChanges : kExitDone;
}

}  // namespace quorvin::cli
