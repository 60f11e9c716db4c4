#include "cli/operands.h"

#include <iostream>
#include <utility>

#include "cli/name_text.h"
#include "cli/options.h"
#include "engine/io_error.h"
#include "platform/file_system.h"
#include "platform/paths.h"

namespace quorvin::cli {

namespace pf = platform;

std::optional<Operands> Operands::resolve(const std::vector<std::string>& given, int* status) {
  pf::FileSystem& files = pf::fs();
  Operands result;
  for (const std::string& spelling : given) {
    Operand operand;
    operand.given = spelling;
    // One spelling of each file, so that each is one record however the
    // user spelled it.
    const std::string path = pf::spelledAsStored(spelling);
    int rc = 0;
    if (files.folderExists(path)) {
      rc = files.absoluteFolder(path, &operand.absolute);
      operand.absolute = pf::withTrailingSeparator(operand.absolute);
    } else if (files.fileExists(path)) {
      operand.file = true;
      const std::string_view parent = pf::parentFolder(path);
      std::string folder;
      rc = parent.empty() ? files.currentFolder(&folder)
                          : files.absoluteFolder(std::string(parent), &folder);
      operand.absolute = pf::joinPath(folder, pf::baseName(path));
    } else {
      std::cerr << "quorvin-clean: No such file or folder: " << shownName(spelling) << "\n"
                << usageLine();
      *status = kExitUsage;
      return std::nullopt;
    }
    if (rc != 0) {
      std::cerr << "quorvin-clean: " << IoError(rc).what() << ": " << shownName(spelling) << "\n"
                << usageLine();
      *status = kExitUsage;
      return std::nullopt;
    }
    result.operands_.push_back(std::move(operand));
  }
  return result;
}

std::vector<WalkRoot> Operands::roots() const {
  std::vector<WalkRoot> roots;
  for (const Operand& operand : operands_) roots.push_back({operand.absolute, operand.file});
  return roots;
}

const Operands::Operand* Operands::under(const std::string& path) const {
  const Operand* best = nullptr;
  for (const Operand& operand : operands_) {
    const bool inside =
        operand.file ? path == operand.absolute : path.starts_with(operand.absolute);
    // With /srv/ and /srv/site/ both given, /srv/site/a.html belongs to the second. Between equal
    // lengths the first given stays.
    if (inside && (!best || operand.absolute.size() > best->absolute.size())) best = &operand;
  }
  return best;
}

Operands::Operand* Operands::under(const std::string& path) {
  return const_cast<Operand*>(std::as_const(*this).under(path));
}

std::string Operands::shown(const std::string& path) const {
  const Operand* operand = under(path);
  if (!operand) return path;
  if (operand->file) return operand->given;
  return pf::withTrailingSeparator(operand->given) + path.substr(operand->absolute.size());
}

void Operands::noteFile(const std::string& path) {
  // Marks each enclosing folder, not just the longest, so that overlapping operands all count as
  // matched.
  for (Operand& operand : operands_)
    if (!operand.file && path.starts_with(operand.absolute)) operand.reached = true;
}

void Operands::noteFailedFolder(const std::string& path) {
  noteFile(path);
}

std::vector<std::string> Operands::unmatched() const {
  std::vector<std::string> names;
  for (const Operand& operand : operands_)
    if (!operand.file && !operand.reached) names.push_back(operand.given);
  return names;
}

}  // namespace quorvin::cli
