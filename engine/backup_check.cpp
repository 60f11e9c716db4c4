#include "engine/backup_check.h"

#include <map>

#include "engine/io_error.h"
#include "engine/restore.h"
#include "engine/rewriter.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/system_text.h"

namespace quorvin {
namespace {

namespace pf = platform;

#ifdef _WIN32
bool isSeparator(char c) {
  return c == '\\' || c == '/';
}
#else
bool isSeparator(char c) {
  return c == '/';
}
#endif

// Every step after the root is a name: none empty, "." or "..".
bool normalSteps(std::string_view path, size_t root) {
  size_t start = root;
  // The test is <= so that a separator at the end yields one last, empty step: "/a/" with root 1
  // gives "a", then "", and is refused, while "/a" ends after "a".
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    const std::string_view step = path.substr(start, end - start);
    if (step.empty() || step == "." || step == "..") return false;
    start = end + 1;
  }
  return true;
}

// Where the first step after the root begins, 0 for a path that has no root.
size_t rootLength(std::string_view path) {
#ifdef _WIN32
  // "C:\a" gives 3. "C:a" depends on the drive's current folder, so it has no root here and gives
  // 0.
  if (path.size() >= 3 &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && isSeparator(path[2]))
    return 3;
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return 2;  // \\server\share
  return 0;
#else
  return !path.empty() && path[0] == '/' ? 1 : 0;
#endif
}

// What one line tells of the backup in place.
BackupCheck checkInPlace(const ListLine& line, ListedPlace& place, int* error) {
  if (line.kind == ListLine::Kind::kUnreadable || backedUpFile(line.record.backup).empty())
    return BackupCheck::kNotMade;
  pf::Folder& folder = *place.folder;
  pf::FileInfo backup;
  if (const int rc = folder.stat(place.backup, &backup)) {
    if (isGone(rc)) return BackupCheck::kMissing;
    if (error) *error = rc;
    return BackupCheck::kUnreachable;
  }
  if (!backup.regular) return BackupCheck::kNotMade;
  if (line.kind == ListLine::Kind::kRecord)
    return backup.stamp == line.record.content ? BackupCheck::kMade : BackupCheck::kNotMade;
  pf::FileInfo file;
  if (folder.stat(place.file, &file) != 0 || !file.regular) return BackupCheck::kNotMade;
  try {
    return relationToBackup(folder, place.file, place.backup) == BackupRelation::kCleaned
               ? BackupCheck::kMade
               : BackupCheck::kNotMade;
  } catch (const IoError&) {
    return BackupCheck::kNotMade;
  }
}

}  // namespace

bool isGone(int rc) {
  return rc == pf::err::kFileNotFound || rc == pf::err::kPathNotFound;
}

int openListedPlace(const std::string& file, ListedPlace* out) {
  const std::string_view parent = pf::parentFolder(file);
  out->file = std::string(pf::baseName(file));
  out->backup = out->file + kBackupSuffix;
  return pf::fs().openFolder(parent.empty() ? std::string(".") : std::string(parent), &out->folder);
}

bool sameFile(const std::string& a, const std::string& b) {
  pf::FileStamp first, second;
  // Both stamps must be had: two paths with nothing under them are not one file.
  return pf::fs().fileStamp(a, &first) == 0 && pf::fs().fileStamp(b, &second) == 0 &&
         first.sameFileAs(second);
}

bool isAbsolutePath(std::string_view path) {
  return rootLength(path) > 0;
}

std::string backedUpFile(std::string_view listed) {
  // Earlier runs listed a folder given in the long form as it was given.
  const std::string plain = pf::plainPath(listed);
  const std::string_view backup = plain;
  const std::string_view suffix = kBackupListSuffix;
  const size_t root = rootLength(backup);
  if (root == 0 || backup.size() <= root + suffix.size()) return {};
  if (pf::fileNameKey(backup.substr(backup.size() - suffix.size())) != pf::fileNameKey(suffix))
    return {};
  const std::string_view file = backup.substr(0, backup.size() - suffix.size());
  if (isSeparator(file.back()) || !normalSteps(file, root)) return {};
  for (size_t i = 0; i < backup.size(); ++i) {
    const char c = backup[i];
    if (c == '\0') return {};
#ifdef _WIN32
    // Nor a stream of a file ("name:stream"), nor a wildcard.
    if (static_cast<unsigned char>(c) < 0x20 || (c == ':' && i != 1) || c == '<' || c == '>' ||
        c == '"' || c == '|' || c == '?' || c == '*')
      return {};
#endif
  }
  return std::string(file);
}

BackupCheck checkListedBackup(const ListLine& line, int* error) {
  const std::string file =
      line.kind == ListLine::Kind::kUnreadable ? std::string() : backedUpFile(line.record.backup);
  if (file.empty()) return BackupCheck::kNotMade;
  ListedPlace place;
  if (const int rc = openListedPlace(file, &place)) {
    if (isGone(rc)) return BackupCheck::kMissing;
    if (error) *error = rc;
    return BackupCheck::kUnreachable;
  }
  return checkInPlace(line, place, error);
}

BackupCheck checkListedBackup(const ListedBackup& listed, ListedPlace& place, int* error) {
  BackupCheck found = BackupCheck::kMissing;
  for (const ListLine* line : listed.lines) {
    const BackupCheck check = checkInPlace(*line, place, error);
    if (check == BackupCheck::kMade) return check;
    if (check == BackupCheck::kUnreachable || found == BackupCheck::kMissing) found = check;
  }
  return found;
}

std::vector<ListedBackup> gatherListed(const ListText& list) {
  std::vector<ListedBackup> gathered;
  std::map<std::string, size_t> where;
  for (const ListLine& line : list.lines) {
    if (line.kind == ListLine::Kind::kUnreadable) {
      if (line.text.empty()) continue;
      std::string shown;  // as the program spells names, where it can be
      if (!pf::fromSystemCodePage(line.text, &shown)) shown = line.text;
      gathered.push_back({std::move(shown), {}, {&line}});
      continue;
    }
    const auto [it, added] = where.emplace(line.record.backup, gathered.size());
    if (added) gathered.push_back({line.record.backup, backedUpFile(line.record.backup), {}});
    gathered[it->second].lines.push_back(&line);
  }
  // Spellings that differ only in case, or in the long form's prefix, name
  // one backup where the file system finds one file under both; where it
  // tells case apart they may name two, each with a backup of its own.
  std::map<std::string, std::vector<size_t>> byKey;
  std::vector<bool> merged(gathered.size(), false);
  for (size_t i = 0; i < gathered.size(); ++i) {
    if (gathered[i].file.empty()) continue;
    std::vector<size_t>& alike = byKey[pf::fileNameKey(gathered[i].file)];
    for (size_t earlier : alike) {
      if (merged[earlier] ||
          !sameFile(gathered[earlier].file + kBackupSuffix, gathered[i].file + kBackupSuffix))
        continue;
      std::vector<const ListLine*>& lines = gathered[earlier].lines;
      lines.insert(lines.end(), gathered[i].lines.begin(), gathered[i].lines.end());
      merged[i] = true;
      break;
    }
    if (!merged[i]) alike.push_back(i);
  }
  std::vector<ListedBackup> kept;
  for (size_t i = 0; i < gathered.size(); ++i)
    if (!merged[i]) kept.push_back(std::move(gathered[i]));
  return kept;
}

}  // namespace quorvin
