#include "engine/percent.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <random>

namespace quorvin {
namespace {

struct PercentCase {
  int64_t part;
  int64_t whole;
  int64_t expected;
};

TEST(TruncatedPercent, RoundsAsTheExtendedFormatDoes) {
  const PercentCase cases[] = {
      {53, 100, 52},
      {59, 100, 58},
      {29, 100, 29},
      {57, 100, 57},
      {1500, 2000, 75},
      {5, 3, 166},
      {0, 7, 0},
      {100, 100, 100},
      {1, 3, 33},
      {2, 3, 66},
      {7, 7, 100},
      {1, 1, 100},
      {int64_t{1} << 62, 1, INT64_MAX},
      {1, int64_t{1} << 62, 0},
      {INT64_MAX, INT64_MAX, 100},
  };
  for (const PercentCase& c : cases) {
    EXPECT_EQ(truncatedPercent(c.part, c.whole), c.expected) << c.part << "/" << c.whole;
  }
}

#if defined(__x86_64__) && LDBL_MANT_DIG == 64
// Here long double is the x87 extended format itself: the reference.
int64_t hardwarePercent(int64_t part, int64_t whole) {
  volatile long double quotient = static_cast<long double>(part) / static_cast<long double>(whole);
  volatile long double product = quotient * 100.0L;
  return static_cast<int64_t>(product);
}

TEST(TruncatedPercent, MatchesTheHardwareOnRandomAndBoundaryRatios) {
  std::mt19937_64 random(20240611);
  int checked = 0;
  for (int i = 0; i < 200000; ++i) {
    const int bits = 1 + static_cast<int>(random() % 50);
    const int64_t whole = 1 + static_cast<int64_t>(random() % (uint64_t{1} << bits));
    int64_t part;
    switch (i % 3) {
      case 0:  // anywhere from 0 to a few times the whole
        part = static_cast<int64_t>(random() % (static_cast<uint64_t>(whole) * 3 + 1));
        break;
      default: {  // next to a ratio whose percentage is an integer
        const int64_t percent = static_cast<int64_t>(random() % 301);
        part = percent * whole / 100 + (i % 3 == 1 ? 0 : 1) - static_cast<int64_t>(random() % 2);
        if (part < 0) part = 0;
      }
    }
    ASSERT_EQ(truncatedPercent(part, whole), hardwarePercent(part, whole)) << part << "/" << whole;
    ++checked;
  }
  for (int64_t whole = 1; whole <= 1000; ++whole) {
    for (int64_t part = 0; part <= whole; ++part) {
      ASSERT_EQ(truncatedPercent(part, whole), hardwarePercent(part, whole))
          << part << "/" << whole;
    }
  }
  EXPECT_GT(checked, 0);
}
#endif

TEST(TotalsText, JoinsAfterBeforeAndPercentage) {
  EXPECT_EQ(totalsText(1500, 2000), "1500/2000 (75%)");
  EXPECT_EQ(totalsText(5, 3), "5/3 (166%)");
  // A zero whole has no ratio to compute; the text then reads 100%.
  EXPECT_EQ(totalsText(0, 0), "0/0 (100%)");
  EXPECT_EQ(totalsText(53, 100), "53/100 (52%)");
  EXPECT_EQ(totalsText(3000000000, 4000000000), "3000000000/4000000000 (75%)");
}

}  // namespace
}  // namespace quorvin
