#pragma once
// Where a protected file's attributes must be cleared before it can be
// replaced (platform::kReplaceNeedsWritable), what is cleared is written to
// the run's journal before it is cleared and marked put back after; so is a
// file moved aside while its name is held (Folder::moveAside), which leaves
// the name free until the cleaned file takes it. A run that dies leaves its
// journal, and the next run puts back what it names.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/rewriter.h"
#include "platform/file_system.h"

namespace quorvin {

class AttributeJournal {
 public:
  // The journal "quorvin1.<run>.att" in folder (which ends in a separator),
  // made when the first record is written; run is runName() unless given.
  explicit AttributeJournal(std::string folder, const std::string& run = runName());
  // Deletes the journal when everything it records as cleared was put back.
  ~AttributeJournal();
  AttributeJournal(const AttributeJournal&) = delete;
  AttributeJournal& operator=(const AttributeJournal&) = delete;

  // Records, before they are cleared, the attributes of the file at path.
  // Throws IoError when the record cannot be written.
  void recordCleared(const std::string& path, uint32_t attributes);
  // Records that the attributes of path were put back.
  void recordRestored(const std::string& path);
  // Records, before the file at path is moved aside under the path aside,
  // that it is: until recordInPlace, the name may be free.
  void recordMovedAside(const std::string& path, const std::string& aside);
  // Records that path has a file again (the cleaned one, its own, or
  // another program's) and that no file it was moved aside under is needed
  // back.
  void recordInPlace(const std::string& path);

  const std::string& path() const { return path_; }

  // For every journal in folder but run's own that no live run holds open,
  // gives each file moved aside and not back in place its name again where
  // the name is still free, puts back the attributes it records as cleared
  // and not put back, on each such file that has no read-only, hidden or
  // system attribute now, then deletes the journal. A live run holds its journal open, so that the
  // system refuses others its open (Windows sharing; on POSIX only within
  // one process).
  static void recover(const std::string& folder, const std::string& run = runName());

 private:
  // Writes line, made first when begins and there is no journal yet (a
  // line that ends what no line began is not written then); change is what
  // it adds to what is outstanding.
  void write(const std::string& line, bool begins, int change);

  std::mutex mutex_;
  std::string path_;
  std::unique_ptr<platform::File> file_;
  int64_t outstanding_ = 0;
};

// This process's journal, in the Windows folder.
AttributeJournal& processJournal();

// Once per process, where attributes are cleared for a replace: recovers
// what runs that died left in the Windows folder. Failures are ignored.
void recoverClearedAttributes();
// The same again, whenever it is called: before what a run that died left
// in a folder is removed, since a file it moved aside may be the only copy
// of a page whose name is free.
void recoverDeadRuns();

// The attributes of the file `name` in folder (whose path is path), cleared
// for a replace and put back on every way out: what is cleared is in this
// process's journal first, so that a process that dies leaves it to the
// next run or restore. The strings must outlive the object.
class AttributeRestore {
 public:
  AttributeRestore(platform::Folder& folder, const std::string& name, const std::string& path)
      : folder_(folder), name_(name), path_(path) {}
  ~AttributeRestore() { restore(); }
  AttributeRestore(const AttributeRestore&) = delete;
  AttributeRestore& operator=(const AttributeRestore&) = delete;

  // Records saved, then clears the attributes. Throws IoError when the
  // journal cannot be written; nothing is cleared then.
  void clear(uint32_t saved);
  // Records saved for a name whose file lost them when another name of it
  // was cleared, so that restore (or the next run) puts them back here.
  void clearedWith(uint32_t saved);
  uint32_t saved() const { return saved_; }
  // Puts saved back on whatever file the name holds now.
  void restore();

 private:
  platform::Folder& folder_;
  const std::string& name_;
  const std::string& path_;
  uint32_t saved_ = 0;
};

}  // namespace quorvin
