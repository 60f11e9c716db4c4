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

// What a run is handed: a folder, walked with the walk's masks, or a single
// file, taken whatever the masks.
struct WalkRoot {
  std::string path;
  bool file = false;
};

// How a walk goes.
struct WalkOptions {
  // A folder's file pass takes the names that match any of these (one that
  // matches several is taken once). Used as given: no trimming, no change of
  // case.
  std::vector<std::string> masks = {"*.HTM"};
  // Every subfolder is walked too, depth first.
  bool subfolders = false;
  // A folder that cannot be opened or listed ends the walk with its IoError
  // (false: it is told to the walk's failure hook and the walk goes on
  // without what it holds).
  bool stopAtFirstError = true;
  // Changes nothing in the tree: no attribute recovered, no folder claimed,
  // nothing of an earlier run removed.
  bool dryRun = false;
  // When set, called once for every folder (base ends in a separator) before
  // its file pass lists its entries.
  std::function<void(const std::string& base)> beforeFolder = {};
};

// One folder of the walk, open, and the entries of its file pass (the files
// the rewriter is handed there) in listing order.
using FolderVisitor = std::function<void(const std::shared_ptr<platform::Folder>& folder,
                                         const std::vector<platform::FolderEntry>& files)>;
// A folder of the walk that could not be opened or listed (base ends in a
// separator), in a walk that goes on past failures; the walk goes on without
// what it holds.
using FolderFailure = std::function<void(const std::string& base, std::exception_ptr error)>;

// Visits the folders of the walk in its order over each root in turn: a
// folder, then, with options.subfolders, every subfolder the same way, depth
// first; a file root is visited as the only file of its folder's file pass.
// A folder's file pass lists options.masks and leaves out folders, "." and
// "..", the value 12 and the scratch names of runs. Unless options.dryRun,
// the walk first puts back attributes that a run which died left cleared,
// and in each folder counts the run among those at work there and removes
// what runs that are gone left (Folder::claimAlone), then calls
// options.beforeFolder. A folder that cannot be opened or listed throws
// IoError with its path when options.stopAtFirstError; otherwise it goes to
// failed (when set) and the walk goes on.
// Roots that overlap visit each folder and file once: a folder reached
// again (the same one by its volume and number, however spelled) is not
// walked again, and a file given by name is left out where a folder's file
// pass takes it too, whichever comes first.
void walkFolders(const WalkOptions& options, const std::vector<WalkRoot>& roots,
                 const FolderVisitor& visit, const FolderFailure& failed = {});

// Visits the files the walk would hand to the rewriter, in the walk's order,
// without cleaning. base ends in a separator; base + entry.name is the
// file's path. Folders that fail are left out without a word.
using WalkVisitor =
    std::function<void(const std::string& base, const platform::FolderEntry& entry)>;
void walkFiles(const WalkOptions& options, const std::vector<WalkRoot>& roots,
               const WalkVisitor& visit);

// cleanRoots: the walk over each root in turn, each file logged at the top
// of the view's log and handed to cl; a folder that fails in a walk that goes
// on is told to the view's folderFailed.
void cleanRoots(RunContext& run, const WalkOptions& walk, const std::vector<WalkRoot>& roots);
// clzml_: the same over one folder.
void clzml_(RunContext& run, const WalkOptions& walk, const std::string& folder);

}  // namespace quorvin
