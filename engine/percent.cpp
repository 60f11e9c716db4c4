#include "engine/percent.h"

#include <bit>
#include <limits>

#include "engine/wide_uint.h"

namespace quorvin {
namespace {

#ifdef __SIZEOF_INT128__
using u128 = unsigned __int128;
#else
using u128 = WideUint;
#endif

int bitLength(u128 v) {
  const uint64_t high = static_cast<uint64_t>(v >> 64);
  if (high != 0) return 128 - std::countl_zero(high);
  return 64 - std::countl_zero(static_cast<uint64_t>(v));
}

// Exact reference: every case, including those near an integer.
int64_t exactPercent(uint64_t part, uint64_t whole) {
  // Quotient: significand m in [2^63, 2^64), value m × 2^-s.
  int s = 63 + bitLength(whole) - bitLength(part);
  u128 scaled = static_cast<u128>(part) << s;
  u128 m = scaled / whole;
  if (m < (static_cast<u128>(1) << 63)) {
    ++s;
    scaled <<= 1;
    m = scaled / whole;
  }
  const u128 r = scaled - m * whole;
  if (2 * r > whole || (2 * r == whole && (m & 1) != 0)) ++m;
  if (m == (static_cast<u128>(1) << 64)) {
    m >>= 1;
    --s;
  }

  // Product: P × 2^(k - s), P rounded to 64 significant bits.
  u128 p = m * 100;
  int k = 0;
  const int length = bitLength(p);
  if (length > 64) {
    k = length - 64;
    const u128 low = p & ((static_cast<u128>(1) << k) - 1);
    const u128 half = static_cast<u128>(1) << (k - 1);
    p >>= k;
    if (low > half || (low == half && (p & 1) != 0)) ++p;
    if (p == (static_cast<u128>(1) << 64)) {
      p >>= 1;
      ++k;
    }
  }

  u128 whole100;
  if (k >= s) {
    const int shift = k - s;
    if (shift >= 63 || (p >> (63 - shift)) != 0) return std::numeric_limits<int64_t>::max();
    whole100 = p << shift;
  } else {
    const int shift = s - k;
    whole100 = shift >= 128 ? 0 : p >> shift;
  }
  if (whole100 > static_cast<u128>(std::numeric_limits<int64_t>::max()))
    return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(whole100);
}

}  // namespace

int64_t truncatedPercent(int64_t part, int64_t whole) {
  if (part <= 0 || whole <= 0) return 0;
  const auto a = static_cast<uint64_t>(part);
  const auto b = static_cast<uint64_t>(whole);
  // Fast path: the two roundings move the exact value 100a/b by less than
  // (t + 1) × 2^-62, so away from an integer the exact floor is the answer.
  if (a < (uint64_t{1} << 56) && b < (uint64_t{1} << 56)) {
    const uint64_t hundred = a * 100;
    const uint64_t t = hundred / b;
    const uint64_t rem = hundred - t * b;
    const u128 margin = static_cast<u128>(b) * (t + 1);
    if ((static_cast<u128>(rem) << 62) > margin && (static_cast<u128>(b - rem) << 62) > margin)
      return static_cast<int64_t>(t);
  }
  return exactPercent(a, b);
}

std::string totalsText(int64_t bytesAfter, int64_t bytesBefore) {
  const int64_t percent = bytesBefore == 0 ? 100 : truncatedPercent(bytesAfter, bytesBefore);
  return std::to_string(bytesAfter) + "/" + std::to_string(bytesBefore) + " (" +
         std::to_string(percent) + "%)";
}

}  // namespace quorvin
