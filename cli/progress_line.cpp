/*
 * Keeps one line on stderr up to date by rewriting it in place with a carriage return and no
 * newline. update() stores the latest figures even when it doesn't draw, so a redraw() after
 * erase() shows current ones. Code that writes to the same terminal calls erase() first and
 * redraw() afterwards.
 */
#include "cli/progress_line.h"

#include <cstdio>
#include <string>

#include "platform/console.h"

namespace quorvin::cli {
namespace {

std::string megabytes(double bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1e6);
  return buf;
}

}  // namespace

ProgressLine::ProgressLine(bool enabled)
    : active_(enabled && platform::isTerminal(platform::StandardStream::kError)),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

ProgressLine::~ProgressLine() {
  erase();
}

void ProgressLine::update(uint64_t done, uint64_t total, bool totalFinal, int64_t bytes) {
  if (!active_) return;
  done_ = done;
  total_ = total;
  totalFinal_ = totalFinal;
  bytes_ = bytes;
  auto now = std::chrono::steady_clock::now();
  // The 100 ms count from construction at first, so a run that ends sooner draws only its final
  // state.
  if (now - lastDraw_ < std::chrono::milliseconds(100) && !(totalFinal && done == total)) return;
  lastDraw_ = now;
  draw();
}

void ProgressLine::erase() {
  if (!active_ || !drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

void ProgressLine::redraw() {
  if (active_ && !drawn_ && done_ > 0) draw();
}

void ProgressLine::draw() {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // With 12 of 40 files done, the walk still going and 3,000,000 bytes after 2 seconds, this gives
  // "12 of 40+ files, 3.0 MB, 1.5 MB/s".
  std::string line = "\r" + std::to_string(done_) + " of " + std::to_string(total_) +
                     (totalFinal_ ? "" : "+") + " files, " + megabytes(static_cast<double>(bytes_));
  if (seconds > 0) line += ", " + megabytes(static_cast<double>(bytes_) / seconds) + "/s";
  line += "\033[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace quorvin::cli
