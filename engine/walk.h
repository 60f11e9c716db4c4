#pragma once
// The folder walk: the files of a folder tree in walk order, every folder
// reached through an open Folder, so that nothing but the file system limits
// how deep a tree may be.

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

// One folder of the walk, open, and the entries of its file pass (the files
// the rewriter is handed there) in listing order.
using FolderVisitor = std::function<void(const std::shared_ptr<platform::Folder>& folder,
                                         const std::vector<platform::FolderEntry>& files)>;

// Visits the folders of the walk in its order: folder, then, when descend is
// true, every subfolder the same way, depth first. A folder's file pass lists
// the view's mask (read afresh per folder) and leaves out folders, "." and
// "..", the value 12 and the scratch names of runs. Unless run.dryRun, the
// walk first counts the run among those at work in the folder and removes
// what runs that are gone left there (Folder::claimAlone), then calls
// run.beforeFolder. A folder that cannot be opened or listed throws IoError
// with its path.
void walkFolders(RunContext& run, const std::string& folder, bool descend,
                 const FolderVisitor& visit);

// Visits the files the walk would hand to cl, in the walk's order, without
// cleaning. base ends in a separator; base + entry.name is the file's path.
using WalkVisitor =
    std::function<void(const std::string& base, const platform::FolderEntry& entry)>;
void walkFiles(RunContext& run, const std::string& folder, bool descend, const WalkVisitor& visit);

// clzml_: the folder walk: cleans the files of folder that match the view's
// mask, then, when descend is true, every subfolder the same way, depth first.
void clzml_(RunContext& run, const std::string& folder, bool descend);

}  // namespace quorvin
