// The sink that writes on a thread of its own: every byte in order, and a
// failure of the sink beneath thrown to the writer, never lost.

#include "engine/write_behind.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/io_error.h"
#include "tests/support/same_bytes.h"

namespace quorvin {
namespace {

// Keeps what it is given; fails from its failAt-th write on.
class Kept : public ByteSink {
 public:
  explicit Kept(int failAt = -1) : failAt_(failAt) {}
  void write(const char* bytes, size_t n) override {
    if (writes_++ == failAt_) throw IoError(112, "out");
    bytes_.append(bytes, n);
  }
  std::string bytes_;

 private:
  int failAt_;
  int writes_ = 0;
};

TEST(WriteBehind, PassesEveryBlockInOrder) {
  Kept kept;
  std::string expected;
  {
    WriteBehind behind(kept, 2);
    for (int k = 0; k < 500; ++k) {
      const std::string block(static_cast<size_t>(1 + k * 37 % 5000),
                              static_cast<char>('a' + k % 26));
      behind.write(block.data(), block.size());
      expected += block;
    }
    behind.finish();
  }
  EXPECT_TRUE(test::sameBytes(kept.bytes_, expected));
}

TEST(WriteBehind, AFailureOfTheSinkReachesTheWriter) {
  for (int failAt : {0, 3}) {
    SCOPED_TRACE(failAt);
    Kept kept(failAt);
    WriteBehind behind(kept, 2);
    bool thrown = false;
    try {
      for (int k = 0; k < 100; ++k) behind.write("abcd", 4);
      behind.finish();
    } catch (const IoError& e) {
      thrown = true;
      EXPECT_EQ(e.code(), 112);
    }
    EXPECT_TRUE(thrown);
    // The blocks before the failed one reached the sink, none after it.
    std::string before;
    for (int k = 0; k < failAt; ++k) before += "abcd";
    EXPECT_EQ(kept.bytes_, before);
    EXPECT_THROW(behind.finish(), IoError);
  }
}

}  // namespace
}  // namespace quorvin
