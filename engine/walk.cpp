#include "engine/walk.h"

#include <string>
#include <vector>

#include "engine/attribute_journal.h"
#include "engine/io_error.h"
#include "engine/rewriter.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace quorvin {
namespace {

namespace pf = platform;

// Asked of every listing, so that no kind of entry is left out.
constexpr uint32_t kEveryEntry = pf::attr::kReadOnly | pf::attr::kHidden | pf::attr::kSystem |
                                 pf::attr::kVolumeLabel | pf::attr::kDirectory | pf::attr::kArchive;
// System with the volume-label bit: left alone by the file pass.
constexpr uint32_t kVolumeValue = pf::attr::kSystem | pf::attr::kVolumeLabel;
// How many folders up from the one in hand stay open; those above are
// opened again through ".." when the walk comes back to them.
constexpr size_t kOpenLevels = 64;

// 16 folder, 17 read-only, 18 hidden, 49 read-only with archive: the values
// of the folders the walk enters. Compared whole.
bool isFolderValue(uint32_t value) {
  using namespace pf::attr;
  return value == kDirectory || value == (kDirectory | kReadOnly) ||
         value == (kDirectory | kHidden) || value == (kDirectory | kReadOnly | kArchive);
}

bool isDotName(const std::string& name) {
  return name == "." || name == "..";
}

std::vector<pf::FolderEntry> list(pf::Folder& folder, const std::string& mask) {
  std::vector<pf::FolderEntry> entries;
  if (int rc = folder.list(mask, kEveryEntry, &entries)) throw IoError(rc, folder.path());
  return entries;
}

// Removes what runs that are gone left in the folder, then counts this run
// among those at work in it. Where the platform tells whether other runs are
// at work (POSIX), everything is stale when none is; elsewhere a name is
// stale when the process it names has ended.
void enterFolder(pf::Folder& folder) {
  std::vector<pf::FolderEntry> leftovers;
  for (pf::FolderEntry& entry : list(folder, "QUORVIN2.*.TMP")) {
    if (!(entry.attributes & pf::attr::kDirectory) && isScratchName(entry.name))
      leftovers.push_back(std::move(entry));
  }
  const bool alone = !leftovers.empty() && folder.claimAlone();
  for (const pf::FolderEntry& entry : leftovers) {
    const uint32_t process = scratchNameProcess(entry.name);
    if (alone || (process != 0 && process != pf::currentProcessId() && pf::processEnded(process)))
      folder.removeOwn(entry.name);
  }
  folder.share();
}

std::shared_ptr<pf::Folder> openRoot(const std::string& base) {
  std::unique_ptr<pf::Folder> folder;
  if (int rc = pf::fs().openFolder(base, &folder)) throw IoError(rc, base);
  return folder;
}

// The file pass of one folder.
void visitFiles(RunContext& run, const std::shared_ptr<pf::Folder>& folder,
                const FolderVisitor& visit) {
  if (!run.dryRun) enterFolder(*folder);
  if (run.beforeFolder) run.beforeFolder(folder->path());
  std::vector<pf::FolderEntry> files = list(*folder, run.view.fileMask());
  std::erase_if(files, [](const pf::FolderEntry& entry) {
    return isFolderValue(entry.attributes) || entry.attributes == kVolumeValue ||
           isDotName(entry.name) || isScratchName(entry.name);
  });
  visit(folder, files);
}

// A folder whose folder pass is under way.
struct Level {
  std::shared_ptr<pf::Folder> folder;  // null while released
  std::string base;
  pf::FileStamp identity;                // what the folder is, kept while released
  std::vector<pf::FolderEntry> entries;  // base + "*.*", listed after the file pass
  size_t next = 0;
};

// Lets go of the folder of a level far above the one in hand.
void release(Level& level) {
  if (!level.folder) return;
  pf::FileInfo info;
  if (int rc = level.folder->info(&info)) throw IoError(rc, level.base);
  level.identity = info.stamp;
  level.folder.reset();
}

// Opens a released level's folder again from its subfolder, which must
// still be inside it.
void reopen(Level& level, pf::Folder& child) {
  std::unique_ptr<pf::Folder> parent;
  if (int rc = child.openParent(level.base, &parent)) throw IoError(rc, level.base);
  pf::FileInfo info;
  if (int rc = parent->info(&info)) throw IoError(rc, level.base);
  if (info.stamp.volume != level.identity.volume || info.stamp.index != level.identity.index)
    throw IoError(pf::err::kPathNotFound, level.base);  // moved during the walk
  level.folder = std::move(parent);
}

}  // namespace

std::string walkBase(const std::string& folder) {
  if (!folder.empty() && folder.back() == pf::kSeparator) return folder;
  return folder + pf::kSeparator;
}

void walkFolders(RunContext& run, const std::string& folder, bool descend,
                 const FolderVisitor& visit) {
  if (!run.dryRun) recoverClearedAttributes();
  const std::string base = walkBase(folder);
  std::shared_ptr<pf::Folder> root = openRoot(base);
  visitFiles(run, root, visit);
  if (!descend) return;

  // Depth first in the order of the recursive definition, with the pending
  // folder passes on a stack of their own rather than the call stack.
  std::vector<Level> pending;
  pending.push_back({root, base, {}, list(*root, "*.*")});
  root.reset();
  while (!pending.empty()) {
    Level& top = pending.back();
    if (top.next == top.entries.size()) {
      std::shared_ptr<pf::Folder> done = std::move(top.folder);
      pending.pop_back();
      if (!pending.empty() && !pending.back().folder) reopen(pending.back(), *done);
      continue;
    }
    const pf::FolderEntry& entry = top.entries[top.next++];
    if (!isFolderValue(entry.attributes) || isDotName(entry.name)) continue;
    const std::string childBase = top.base + entry.name + pf::kSeparator;
    std::unique_ptr<pf::Folder> opened;
    if (int rc = top.folder->openFolder(entry.name, &opened)) throw IoError(rc, childBase);
    std::shared_ptr<pf::Folder> child = std::move(opened);
    visitFiles(run, child, visit);
    std::vector<pf::FolderEntry> children = list(*child, "*.*");
    pending.push_back({std::move(child), childBase, {}, std::move(children)});  // invalidates top
    if (pending.size() > kOpenLevels) release(pending[pending.size() - kOpenLevels - 1]);
  }
}

void walkFiles(RunContext& run, const std::string& folder, bool descend, const WalkVisitor& visit) {
  walkFolders(
      run, folder, descend,
      [&visit](const std::shared_ptr<pf::Folder>& dir, const std::vector<pf::FolderEntry>& files) {
        for (const pf::FolderEntry& entry : files) visit(dir->path(), entry);
      });
}

void clzml_(RunContext& run, const std::string& folder, bool descend) {
  walkFolders(
      run, folder, descend,
      [&run](const std::shared_ptr<pf::Folder>& dir, const std::vector<pf::FolderEntry>& files) {
        for (const pf::FolderEntry& entry : files) {
          run.view.insertLogLine(dir->path() + entry.name);
          cl(run, dir, entry);
        }
      });
}

}  // namespace quorvin
