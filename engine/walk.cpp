#include "engine/walk.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/attribute_journal.h"
#include "engine/io_error.h"
#include "engine/rewriter.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/wildcard.h"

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
  bool recovered = false;
  for (const pf::FolderEntry& entry : leftovers) {
    const uint32_t process = scratchNameProcess(entry.name);
    if (!alone && !(process != 0 && process != pf::currentProcessId() && pf::processEnded(process)))
      continue;
    // One may be the old file of a page that a run that died had moved
    // aside: its journal gives it its name back first.
    if (!recovered) recoverDeadRuns();
    recovered = true;
    folder.removeOwn(entry.name);
  }
  folder.share();
}

std::shared_ptr<pf::Folder> openRoot(const std::string& base) {
  std::unique_ptr<pf::Folder> folder;
  if (int rc = pf::fs().openFolder(base, &folder)) throw IoError(rc, base);
  return folder;
}

// What the file pass leaves out.
bool leftOut(const pf::FolderEntry& entry) {
  return isFolderValue(entry.attributes) || entry.attributes == kVolumeValue ||
         isDotName(entry.name) || isScratchName(entry.name);
}

// Which folder a Folder is: its volume and number. nullopt where the
// platform cannot tell.
using Identity = std::pair<uint64_t, uint64_t>;
std::optional<Identity> identityOf(pf::Folder& folder) {
  pf::FileInfo info;
  if (folder.info(&info) != 0) return std::nullopt;
  return Identity{info.stamp.volume, info.stamp.index};
}

// What the walk over a run's roots has reached so far, by the identity of
// each folder rather than by how a root spells it, so that roots that
// overlap (a folder and a folder or file under it, one folder spelled twice
// or through a link) walk each folder once and hand each file to the
// rewriter once. Names of files given by name are kept per folder, as the
// file system compares names; nothing per file of a folder's own pass.
class Reached {
 public:
  // Whether the folder's file pass ran already; it counts as run once its
  // listing went through.
  bool walked(const std::optional<Identity>& folder) const {
    return folder && walked_.count(*folder);
  }
  void markWalked(const std::optional<Identity>& folder) {
    if (folder) walked_.insert(*folder);
  }
  // A folder that could not be opened or listed (base ends in a separator)
  // is told once, known by its path, as one that cannot be opened tells no
  // identity; the files given by name in it are still handed over.
  bool failedBefore(const std::string& base) const { return failed_.count(base) > 0; }
  void markFailed(const std::string& base) { failed_.insert(base); }
  // True the first time a file root names `name` in the folder.
  bool firstGiven(const std::optional<Identity>& folder, const std::string& name) {
    return !folder || given_[*folder].insert(pf::fileNameKey(name)).second;
  }
  // The file pass's entries without the files given by name before.
  void leaveOutGiven(const std::optional<Identity>& folder,
                     std::vector<pf::FolderEntry>* files) const {
    if (!folder) return;
    const auto it = given_.find(*folder);
    if (it == given_.end()) return;
    std::erase_if(*files, [&](const pf::FolderEntry& entry) {
      return it->second.count(pf::fileNameKey(entry.name)) > 0;
    });
  }

 private:
  std::set<Identity> walked_;
  std::set<std::string> failed_;
  std::map<Identity, std::set<std::string>> given_;
};

// True when one of the masks takes the name.
bool matchesMasks(const std::vector<std::string>& masks, const std::string& name) {
  return std::any_of(masks.begin(), masks.end(),
                     [&](const std::string& mask) { return pf::wildcardMatch(mask, name); });
}

// Makes the folder ready for its file pass.
void enter(const WalkOptions& options, pf::Folder& folder) {
  if (!options.dryRun) enterFolder(folder);
  if (options.beforeFolder) options.beforeFolder(folder.path());
}

// The entries of one folder's file pass: each name that matches one of the
// masks, once, in listing order.
std::vector<pf::FolderEntry> listFiles(const WalkOptions& options, pf::Folder& folder) {
  enter(options, folder);
  const std::vector<std::string>& masks = options.masks;
  std::vector<pf::FolderEntry> files;
  if (masks.size() == 1) {
    files = list(folder, masks.front());
  } else {
    for (const std::string& mask : masks) {
      std::vector<pf::FolderEntry> more = list(folder, mask);
      files.insert(files.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
    }
    pf::sortListing(&files);
    files.erase(std::unique(files.begin(), files.end(),
                            [](const pf::FolderEntry& a, const pf::FolderEntry& b) {
                              return a.name == b.name;
                            }),
                files.end());
  }
  std::erase_if(files, leftOut);
  return files;
}

// Runs step, a part of the walk that lists or opens the folder base. True
// when it went through; false when it failed in a run that goes on, the
// failure then told.
template <class Step>
bool attempt(const WalkOptions& options, const std::string& base, const FolderFailure& failed,
             Step&& step) {
  if (options.stopAtFirstError) {
    step();
    return true;
  }
  try {
    step();
    return true;
  } catch (const RunError&) {
    throw;
  } catch (const IoError&) {
    if (failed) failed(base, std::current_exception());
    return false;
  }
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

// The file pass of a folder that the walk reaches for the first time, into
// *files; false, with nothing listed, when it was walked before.
bool firstFilePass(const WalkOptions& options, Reached& reached, pf::Folder& folder,
                   std::vector<pf::FolderEntry>* files) {
  const std::optional<Identity> identity = identityOf(folder);
  if (reached.walked(identity)) return false;
  *files = listFiles(options, folder);
  reached.markWalked(identity);
  reached.leaveOutGiven(identity, files);
  return true;
}

void walkTree(const WalkOptions& options, Reached& reached, const std::string& folder,
              const FolderVisitor& visit, const FolderFailure& failed) {
  const std::string base = pf::withTrailingSeparator(folder);
  std::shared_ptr<pf::Folder> root;
  std::vector<pf::FolderEntry> files;
  bool first = true;
  if (reached.failedBefore(base)) return;
  if (!attempt(options, base, failed, [&] {
        root = openRoot(base);
        first = firstFilePass(options, reached, *root, &files);
      })) {
    reached.markFailed(base);
    return;
  }
  if (!first) return;
  visit(root, files);
  if (!options.subfolders) return;

  // Depth first in the order of the recursive definition, with the pending
  // folder passes on a stack of their own rather than the call stack.
  std::vector<Level> pending;
  std::vector<pf::FolderEntry> entries;
  if (!attempt(options, base, failed, [&] { entries = list(*root, "*.*"); })) return;
  pending.push_back({root, base, {}, std::move(entries)});
  root.reset();
  while (!pending.empty()) {
    Level& top = pending.back();
    if (top.next == top.entries.size()) {
      std::shared_ptr<pf::Folder> done = std::move(top.folder);
      pending.pop_back();
      if (pending.empty() || pending.back().folder) continue;
      // A folder moved away during the walk: what is left of the walk is out of reach.
      if (!attempt(options, pending.back().base, failed, [&] { reopen(pending.back(), *done); }))
        return;
      continue;
    }
    const pf::FolderEntry& entry = top.entries[top.next++];
    if (!isFolderValue(entry.attributes) || isDotName(entry.name)) continue;
    const std::string childBase = top.base + entry.name + pf::kSeparator;
    std::shared_ptr<pf::Folder> child;
    std::vector<pf::FolderEntry> childFiles;
    pf::Folder& parent = *top.folder;
    bool firstChild = true;
    if (reached.failedBefore(childBase)) continue;
    if (!attempt(options, childBase, failed, [&] {
          std::unique_ptr<pf::Folder> opened;
          if (int rc = parent.openFolder(entry.name, &opened)) throw IoError(rc, childBase);
          child = std::move(opened);
          firstChild = firstFilePass(options, reached, *child, &childFiles);
        })) {
      reached.markFailed(childBase);
      continue;
    }
    if (!firstChild) continue;
    visit(child, childFiles);
    std::vector<pf::FolderEntry> children;
    if (!attempt(options, childBase, failed, [&] { children = list(*child, "*.*"); })) continue;
    pending.push_back({std::move(child), childBase, {}, std::move(children)});  // invalidates top
    if (pending.size() > kOpenLevels) {
      Level& far = pending[pending.size() - kOpenLevels - 1];
      // Going on, a folder that cannot be let go of stays open.
      if (options.stopAtFirstError) {
        release(far);
      } else {
        try {
          release(far);
        } catch (const IoError&) {
        }
      }
    }
  }
}

// Files given by name, all in one folder: the file pass of that folder, in
// the order given, each name once, and none that the folder's own file pass
// took already.
void walkNamedFiles(const WalkOptions& options, Reached& reached, std::string_view parent,
                    const std::vector<std::string>& names, const FolderVisitor& visit,
                    const FolderFailure& failed) {
  const std::string base =
      pf::withTrailingSeparator(parent.empty() ? std::string(".") : std::string(parent));
  std::shared_ptr<pf::Folder> folder;
  if (!attempt(options, base, failed, [&] {
        folder = openRoot(base);
        enter(options, *folder);
      }))
    return;
  const std::optional<Identity> identity = identityOf(*folder);
  std::vector<std::string> masks;
  if (reached.walked(identity)) masks = options.masks;
  std::vector<pf::FolderEntry> files;
  for (const std::string& name : names) {
    if (std::any_of(files.begin(), files.end(),
                    [&](const pf::FolderEntry& e) { return e.name == name; }))
      continue;
    // A name that is gone is the rewriter's to tell, as a file that failed.
    pf::FolderEntry entry{name, 0};
    pf::FileInfo info;
    if (folder->stat(name, &info) == 0) entry.attributes = info.attributes;
    if (leftOut(entry) || matchesMasks(masks, name) || !reached.firstGiven(identity, name))
      continue;
    files.push_back(std::move(entry));
  }
  visit(folder, files);
}

}  // namespace

void walkFolders(const WalkOptions& options, const std::vector<WalkRoot>& roots,
                 const FolderVisitor& visit, const FolderFailure& failed) {
  if (!options.dryRun) recoverClearedAttributes();
  Reached reached;
  for (size_t i = 0; i < roots.size();) {
    if (!roots[i].file) {
      walkTree(options, reached, roots[i].path, visit, failed);
      ++i;
      continue;
    }
    // Files given one after another in one folder share its file pass, so
    // that FILE.bak among them waits for FILE as in a folder's listing.
    const std::string_view parent = pf::parentFolder(roots[i].path);
    std::vector<std::string> names;
    for (; i < roots.size() && roots[i].file && pf::parentFolder(roots[i].path) == parent; ++i)
      names.emplace_back(pf::baseName(roots[i].path));
    walkNamedFiles(options, reached, parent, names, visit, failed);
  }
}

void walkFiles(const WalkOptions& options, const std::vector<WalkRoot>& roots,
               const WalkVisitor& visit) {
  walkFolders(
      options, roots,
      [&visit](const std::shared_ptr<pf::Folder>& dir, const std::vector<pf::FolderEntry>& files) {
        for (const pf::FolderEntry& entry : files) visit(dir->path(), entry);
      });
}

void cleanRoots(RunContext& run, const WalkOptions& walk, const std::vector<WalkRoot>& roots) {
  walkFolders(
      walk, roots,
      [&run](const std::shared_ptr<pf::Folder>& dir, const std::vector<pf::FolderEntry>& files) {
        for (const pf::FolderEntry& entry : files) {
          run.view.insertLogLine(dir->path() + entry.name);
          cl(run, dir, entry);
        }
      },
      [&run](const std::string& base, std::exception_ptr error) {
        run.view.folderFailed(base, error);
      });
}

void clzml_(RunContext& run, const WalkOptions& walk, const std::string& folder) {
  cleanRoots(run, walk, std::vector<WalkRoot>{{folder, false}});
}

}  // namespace quorvin
