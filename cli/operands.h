#pragma once
// The FOLDER and FILE operands of a run: as the user spelled them, which is
// how every output names paths, and as the engine walks them, absolute.

#include <optional>
#include <string>
#include <vector>

#include "engine/walk.h"

namespace quorvin::cli {

class Operands {
 public:
  // Resolves each operand to the absolute path of what it names (a link to
  // a folder followed). A usage error when one names nothing, told on
  // standard error: nullopt, and *status is the exit status.
  static std::optional<Operands> resolve(const std::vector<std::string>& given, int* status);

  // What the engine walks, in the order given.
  std::vector<WalkRoot> roots() const;

  // path (absolute, as the engine names it) spelled from the operand it
  // lies under, as given: "site/a.html" for /srv/site/a.html when "site" is
  // /srv/site. A path under no operand stays as it is.
  std::string shown(const std::string& path) const;

  // A file the run reached, or a folder that failed under an operand.
  void noteFile(const std::string& path);
  void noteFailedFolder(const std::string& path);
  // The FOLDER operands, as given, under which no file was reached and no
  // folder failed.
  std::vector<std::string> unmatched() const;

 private:
  struct Operand {
    std::string given;
    std::string absolute;  // a folder's with a separator at its end
    bool file = false;
    bool reached = false;
  };
  // The operand path lies under, the one spelled longest when several do.
  Operand* under(const std::string& path);
  const Operand* under(const std::string& path) const;

  std::vector<Operand> operands_;
};

}  // namespace quorvin::cli
