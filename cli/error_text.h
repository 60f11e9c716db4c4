#pragma once
// Error messages that name the path and the reason in words.

#include <exception>
#include <string>

#include "engine/io_error.h"

namespace quorvin::cli {

// "File access denied: /srv/www/a.htm"; codes without a message of their own
// get the system's words too: "I/O error 32 (...): /srv/www/a.htm". The path
// is shown as shownName shows names.
std::string describeError(const IoError& error);
std::string describeError(std::exception_ptr error);

// The reason alone, without the path.
std::string errorReason(std::exception_ptr error);

}  // namespace quorvin::cli
