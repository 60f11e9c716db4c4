/*
 * Turns errors into one-line messages. The overloads that take an exception_ptr rethrow it to find
 * its type: an IoError gives its reason and escaped path, other exceptions give what() or a fixed
 * phrase.
 */
#include "cli/error_text.h"

#include <new>

#include "cli/name_text.h"
#include "platform/error_text.h"

namespace quorvin::cli {
namespace {

std::string reasonOf(const IoError& error) {
  std::string reason = error.what();
  if (!error.hasWords()) {
    std::string words = platform::errorText(error.code());
    // A code the system has no text for keeps the bare message, without empty brackets.
    if (!words.empty()) reason += " (" + words + ")";
  }
  return reason;
}

}  // namespace

std::string describeError(const IoError& error) {
  std::string text = reasonOf(error);
  if (!error.path().empty()) text += ": " + shownName(error.path());
  return text;
}

std::string describeError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const IoError& e) {
    return describeError(e);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler must stand before that one to be
    // reached.
    return "Out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

std::string describeError(std::exception_ptr error, const PathSpelling& shown) {
  try {
    std::rethrow_exception(error);
  } catch (const IoError& e) {
    // An error without a path goes on unchanged, so shown is not called with an empty path.
    return describeError(e.path().empty() ? e : e.withPath(shown(e.path())));
  } catch (...) {
    return describeError(std::current_exception());
  }
}

std::string errorReason(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const IoError& e) {
    return reasonOf(e);
  } catch (...) {
    return describeError(std::current_exception());
  }
}

}  // namespace quorvin::cli
