#pragma once
// Checking that an action fails with a given IoError: its code, and where
// given its message and path.
//
//   EXPECT_TRUE(throwsIoError([&] { writer.close(); }, 112, "I/O error 112", "out"));

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "engine/io_error.h"

namespace quorvin::test {

inline ::testing::AssertionResult throwsIoError(const std::function<void()>& action, int code,
                                                std::optional<std::string> message = {},
                                                std::optional<std::string> path = {}) {
  try {
    action();
  } catch (const IoError& e) {
    if (e.code() != code)
      return ::testing::AssertionFailure()
             << "code " << e.code() << " (" << e.what() << "), expected " << code;
    if (message && *message != e.what())
      return ::testing::AssertionFailure()
             << "message \"" << e.what() << "\", expected \"" << *message << "\"";
    if (path && *path != e.path())
      return ::testing::AssertionFailure()
             << "path \"" << e.path() << "\", expected \"" << *path << "\"";
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no IoError, expected code " << code;
}

}  // namespace quorvin::test
