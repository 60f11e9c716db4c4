#include "engine/backup_check.h"

#include <map>

#include "engine/io_error.h"
#include "engine/restore.h"
#include "engine/rewriter.h"
#include "platform/file_system.h"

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

BackupCheck checkRecord(const std::string& backup, const pf::FileStamp& recorded) {
  pf::FileStamp now;
  const int rc = pf::fs().fileStamp(backup, &now);
  if (rc == pf::err::kFileNotFound || rc == pf::err::kPathNotFound) return BackupCheck::kMissing;
  if (rc != 0 || !pf::fs().isRegularFile(backup) || now != recorded) return BackupCheck::kNotMade;
  return BackupCheck::kMade;
}

BackupCheck checkPathOnly(const std::string& backup, const std::string& file) {
  pf::FileSystem& fs = pf::fs();
  pf::FileStamp now;
  const int rc = fs.fileStamp(backup, &now);
  if (rc == pf::err::kFileNotFound || rc == pf::err::kPathNotFound) return BackupCheck::kMissing;
  if (rc != 0 || !fs.isRegularFile(backup) || !fs.isRegularFile(file)) return BackupCheck::kNotMade;
  try {
    return isCleanedFormOf(file, backup) ? BackupCheck::kMade : BackupCheck::kNotMade;
  } catch (const IoError&) {
    return BackupCheck::kNotMade;
  }
}

}  // namespace

bool isAbsolutePath(std::string_view path) {
  return rootLength(path) > 0;
}

std::string backedUpFile(std::string_view backup) {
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

BackupCheck checkListedBackup(const ListLine& line) {
  if (line.kind == ListLine::Kind::kUnreadable) return BackupCheck::kNotMade;
  const std::string file = backedUpFile(line.record.backup);
  if (file.empty()) return BackupCheck::kNotMade;
  if (line.kind == ListLine::Kind::kRecord)
    return checkRecord(line.record.backup, line.record.content);
  return checkPathOnly(line.record.backup, file);
}

BackupCheck checkListedBackup(const ListedBackup& listed) {
  BackupCheck found = BackupCheck::kMissing;
  for (const ListLine* line : listed.lines) {
    const BackupCheck check = checkListedBackup(*line);
    if (check == BackupCheck::kMade) return check;
    if (check == BackupCheck::kNotMade) found = check;
  }
  return found;
}

std::vector<ListedBackup> gatherListed(const ListText& list) {
  std::vector<ListedBackup> gathered;
  std::map<std::string, size_t> where;
  for (const ListLine& line : list.lines) {
    if (line.kind == ListLine::Kind::kUnreadable) {
      if (!line.text.empty()) gathered.push_back({line.text, {}, {&line}});
      continue;
    }
    const auto [it, added] = where.emplace(pf::fileNameKey(line.record.backup), gathered.size());
    if (added) gathered.push_back({line.record.backup, backedUpFile(line.record.backup), {}});
    gathered[it->second].lines.push_back(&line);
  }
  return gathered;
}

}  // namespace quorvin
