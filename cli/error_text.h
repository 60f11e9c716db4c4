#pragma once
// Error messages that name the path and the reason in words.

#include <exception>
#include <functional>
#include <string>

#include "engine/io_error.h"

namespace quorvin::cli {

// "File access denied: /srv/www/a.htm"; codes without a message of their own
// get the system's words too: "I/O error 32 (...): /srv/www/a.htm". The path
// is shown as shownName shows names.
std::string describeError(const IoError& error);
std::string describeError(std::exception_ptr error);

// Spells a path as the output names it.
using PathSpelling = std::function<std::string(const std::string& path)>;
// As above, with the path spelled by shown.
std::string describeError(std::exception_ptr error, const PathSpelling& shown);

// The reason alone, without the path.
std::string errorReason(std::exception_ptr error);

}  // namespace quorvin::cli
