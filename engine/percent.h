#pragma once
// The percentages of the progress bar and the totals label: trunc((part ÷
// whole) × 100) as the x87 extended format computes it (the quotient rounded
// to a 64-bit significand, nearest-even, then the product rounded the same
// way), done in integer arithmetic so that it is the same on every platform.

#include <cstdint>
#include <string>

namespace quorvin {

// trunc((part ÷ whole) × 100), rounded on the way as above. part and whole
// are not negative; whole is not 0. Saturates at INT64_MAX.
int64_t truncatedPercent(int64_t part, int64_t whole);

// The totals label: "after/before (P%)", P from truncatedPercent; "(100%)"
// while before is 0.
std::string totalsText(int64_t bytesAfter, int64_t bytesBefore);

}  // namespace quorvin
