/*
 * Checks that an IoError gives back its code and path, and takes its message from the code unless
 * it is given one.
 */
#include "engine/io_error.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvin {
namespace {

TEST(IoErrorTest, MessagesFollowTheCode) {
  const std::vector<std::pair<int, std::string>> rows = {
      {2, "File not found"},     {3, "Invalid filename"},  {4, "Too many open files"},
      {5, "File access denied"}, {32, "I/O error 32"},     {112, "I/O error 112"},
      {0, "I/O error 0"},        {1921, "I/O error 1921"},
  };
  for (const auto& [code, message] : rows) {
    IoError e(code, "dir/f.htm");
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(e.what(), message);
    EXPECT_EQ(IoError::messageFor(code), message);
    EXPECT_EQ(e.path(), "dir/f.htm");
    // rfind from position 0 tests only the start of the message. Codes without words of their own
    // get "I/O error" and the number, so 5 has words and 32 has none.
    EXPECT_EQ(IoError::hasWordsFor(code), message.rfind("I/O error", 0) != 0) << code;
    EXPECT_EQ(e.hasWords(), IoError::hasWordsFor(code)) << code;
  }
  // A message of its own says what failed, whatever the code.
  IoError own(32, "dir/list", "Another run is in progress");
  // The given message replaces "I/O error 32", and hasWords() turns true although hasWordsFor(32)
  // is false.
  EXPECT_EQ(own.what(), std::string("Another run is in progress"));
  EXPECT_EQ(own.code(), 32);
  EXPECT_EQ(own.path(), "dir/list");
  EXPECT_TRUE(own.hasWords());
}

}  // namespace
}  // namespace quorvin
