// The input read on a thread of its own: every byte in order, its places
// and seeks as the input's, and a failed read reported in its place.

#include "engine/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/support/memory_file.h"
#include "tests/support/same_bytes.h"

namespace quorvin {
namespace {

// Bytes in memory, read at most 1,000 at a time; fails the read at failAt.
class Bytes : public test::MemoryFile {
 public:
  Bytes(std::string bytes, size_t failAt = std::string::npos)
      : MemoryFile(std::move(bytes), {1000}, true), failAt_(failAt) {}
  int read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    int64_t at = 0;
    position(&at);
    if (static_cast<size_t>(at) >= failAt_) return 23;
    return MemoryFile::read(buf, std::min(n, failAt_ - static_cast<size_t>(at)), got);
  }

 private:
  size_t failAt_;
};

std::string text(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
  return s;
}

std::string readAll(platform::File& in, size_t piece) {
  std::string out(piece, '\0');
  std::string all;
  size_t got = 0;
  while (in.read(out.data(), piece, &got) == 0 && got > 0) all.append(out, 0, got);
  return all;
}

TEST(ReadAhead, GivesEveryByteInOrderAndSeeksAsTheInput) {
  const std::string bytes = text(100000);
  for (size_t piece : {1u, 333u, 4096u}) {
    SCOPED_TRACE(piece);
    Bytes in(bytes);
    ReadAhead ahead(in, 700, 3);
    EXPECT_TRUE(test::sameBytes(readAll(ahead, piece), bytes));
    int64_t at = 0;
    ASSERT_EQ(ahead.position(&at), 0);
    EXPECT_EQ(at, 100000);
    ASSERT_EQ(ahead.seek(99000), 0);
    EXPECT_TRUE(test::sameBytes(readAll(ahead, piece), bytes.substr(99000)));
  }
}

TEST(ReadAhead, AFailedReadComesInItsPlace) {
  const std::string bytes = text(5000);
  Bytes in(bytes, 3000);
  ReadAhead ahead(in, 512, 2);
  std::string got(5000, '\0');
  size_t total = 0;
  size_t n = 0;
  int rc = 0;
  while ((rc = ahead.read(got.data() + total, 100, &n)) == 0 && n > 0) total += n;
  EXPECT_EQ(rc, 23);
  EXPECT_EQ(total, 3000u);
  EXPECT_TRUE(test::sameBytes(got.substr(0, total), bytes.substr(0, 3000)));
}

}  // namespace
}  // namespace quorvin
