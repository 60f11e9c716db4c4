#pragma once
// The folder walk: the files of a folder tree in walk order, every folder
// reached through an open Folder, so that nothing but the file system limits
// how deep a tree may be.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace quorvin {

struct RunContext;

// The base of the walk's paths: folder with a separator added unless it
// already ends in one.
std::string walkBase(const std::string& folder);

// What a run is handed: a folder, walked with the view's masks, or a single
// file, taken whatever the masks.
struct WalkRoot {
  std::string path;
  bool file = false;
};

// One folder of the walk, open, and the entries of its file pass (the files
// the rewriter is handed there) in listing order.
using FolderVisitor = std::function<void(const std::shared_ptr<platform::Folder>& folder,
                                         const std::vector<platform::FolderEntry>& files)>;
// A folder of the walk that could not be opened or listed (base ends in a
// separator), in a run that goes on past failures; the walk goes on without
// what it holds.
using FolderFailure = std::function<void(const std::string& base, std::exception_ptr error)>;

// Visits the folders of the walk in its order: folder, then, when descend is
// true, every subfolder the same way, depth first. A folder's file pass lists
// the view's masks (read afresh per folder; a name that matches several is
// taken once) and leaves out folders, "." and "..", the value 12 and the
// scratch names of runs. Unless run.dryRun, the walk first counts the run
// among those at work in the folder and removes what runs that are gone left
// there (Folder::claimAlone), then calls run.beforeFolder. A folder that
// cannot be opened or listed throws IoError with its path when
// run.endAtFirstError; otherwise it goes to failed (when empty, to the
// view's folderFailed) and the walk goes on.
void walkFolders(RunContext& run, const std::string& folder, bool descend,
                 const FolderVisitor& visit, const FolderFailure& failed = {});
// The same over each root in turn; a file root is visited as the only file
// of its folder's file pass. Roots that overlap visit each folder and file
// once: a folder reached again (the same one by its volume and number,
// however spelled) is not walked again, and a file given by name is left
// out where a folder's file pass takes it too, whichever comes first.
void walkFolders(RunContext& run, const std::vector<WalkRoot>& roots, bool descend,
                 const FolderVisitor& visit, const FolderFailure& failed = {});

// Visits the files the walk would hand to cl, in the walk's order, without
// cleaning. base ends in a separator; base + entry.name is the file's path.
// Folders that fail are left out without a word.
using WalkVisitor =
    std::function<void(const std::string& base, const platform::FolderEntry& entry)>;
void walkFiles(RunContext& run, const std::string& folder, bool descend, const WalkVisitor& visit);
void walkFiles(RunContext& run, const std::vector<WalkRoot>& roots, bool descend,
               const WalkVisitor& visit);

// clzml_: the folder walk: cleans the files of folder that match the view's
// mask, then, when descend is true, every subfolder the same way, depth first.
void clzml_(RunContext& run, const std::string& folder, bool descend);
// The walk over each root in turn.
void cleanRoots(RunContext& run, const std::vector<WalkRoot>& roots, bool descend);

}  // namespace quorvin
