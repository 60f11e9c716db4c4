#include <string>
#include <vector>

#include "engine/rewriter.h"
#include "platform/paths.h"

namespace quorvin {
namespace {

namespace pf = platform;

// 16 folder, 17 read-only, 18 hidden, 49 read-only with archive: the values
// of the folders the walk enters. Compared whole.
bool isFolderValue(uint32_t value) {
  return value == 16 || value == 17 || value == 18 || value == 49;
}

bool isDotName(const std::string& name) {
  return name == "." || name == "..";
}

// A folder that cannot be listed has no entries.
std::vector<pf::FolderEntry> list(const std::string& pattern) {
  std::vector<pf::FolderEntry> entries;
  if (pf::fs().listFolder(pattern, 63, &entries) != 0) entries.clear();
  return entries;
}

// The file pass of one folder.
void visitFiles(RunContext& run, const std::string& base, const WalkVisitor& visit) {
  if (run.beforeFolder) run.beforeFolder(base);
  const std::vector<pf::FolderEntry> entries = list(base + run.view.fileMask());
  for (const pf::FolderEntry& entry : entries) {
    if (isFolderValue(entry.attributes) || entry.attributes == 12 || isDotName(entry.name))
      continue;
    visit(base, entry);
  }
}

struct PendingFolder {
  std::string base;
  std::vector<pf::FolderEntry> entries;  // base + "*.*", listed after the file pass
  size_t next = 0;
};

}  // namespace

std::string walkBase(const std::string& folder) {
  if (!folder.empty() && folder.back() == pf::kSeparator) return folder;
  return folder + pf::kSeparator;
}

void walkFiles(RunContext& run, const std::string& folder, bool descend, const WalkVisitor& visit) {
  const std::string base = walkBase(folder);
  visitFiles(run, base, visit);
  if (!descend) return;

  // Depth first in the order of the recursive definition, with the pending
  // folder passes on a stack of their own rather than the call stack.
  std::vector<PendingFolder> pending;
  pending.push_back({base, list(base + "*.*")});
  while (!pending.empty()) {
    PendingFolder& top = pending.back();
    if (top.next == top.entries.size()) {
      pending.pop_back();
      continue;
    }
    const pf::FolderEntry& entry = top.entries[top.next++];
    if (!isFolderValue(entry.attributes) || isDotName(entry.name)) continue;
    std::string childBase = walkBase(top.base + entry.name);
    visitFiles(run, childBase, visit);
    std::vector<pf::FolderEntry> children = list(childBase + "*.*");
    pending.push_back({std::move(childBase), std::move(children)});  // invalidates top
  }
}

void clzml_(RunContext& run, const std::string& folder, bool descend) {
  walkFiles(run, folder, descend, [&run](const std::string& base, const pf::FolderEntry& entry) {
    run.view.insertLogLine(base + entry.name);
    cl(run, base, entry);
  });
}

}  // namespace quorvin
