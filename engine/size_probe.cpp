/*
 * Holds one file handle from open until close and turns each failure code into an IoError with the
 * path last given to open.
 */
#include "engine/size_probe.h"

#include <utility>

#include "engine/io_error.h"

namespace quorvin {

SizeProbe::SizeProbe() = default;
SizeProbe::~SizeProbe() = default;

void SizeProbe::open(const std::string& path) {
  // Dropped before the new attempt, so a failed open leaves no file held, not the earlier one.
  file_.reset();
  path_ = path;
  std::unique_ptr<platform::File> file;
  int rc = platform::fs().open(path, platform::kRead | platform::kWrite,
                               platform::kShareRead | platform::kShareWrite,
                               platform::Disposition::kOpenExisting, &file);
  if (rc != platform::err::kSuccess) throw IoError(rc, path);
  file_ = std::move(file);
}

int64_t SizeProbe::size() {
  if (!file_) throw IoError(platform::err::kInvalidHandle, path_);
  int64_t out = 0;
  int rc = file_->size(&out);
  if (rc != platform::err::kSuccess) throw IoError(rc, path_);
  return out;
}

void SizeProbe::close() {
  if (!file_) throw IoError(platform::err::kInvalidHandle, path_);
  // Moved out before the result is known: even when closing fails, isOpen is false and a second
  // close throws kInvalidHandle.
  std::unique_ptr<platform::File> file = std::move(file_);
  int rc = file->close();
  if (rc != platform::err::kSuccess) throw IoError(rc, path_);
}

bool SizeProbe::isOpen() const {
  return file_ != nullptr;
}

}  // namespace quorvin
