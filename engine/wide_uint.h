/*
 * Keeps a 128-bit value as two 64-bit halves, hi_ and lo_, and builds the operators from 64-bit
 * arithmetic that carries between them. Multiplication starts from mul64, the full product of two
 * halves, and division rests on the shifts, comparison, subtraction and addition, so a change in
 * those reaches it too. Results past 128 bits lose their upper bits.
 */
#pragma once
// An unsigned 128-bit integer for compilers without unsigned __int128 (the
// 32-bit Windows build): the operators the exact percentage needs, with the
// same wrap-around results.

#include <cstdint>

namespace quorvin {

class WideUint {
 public:
  constexpr WideUint(uint64_t v = 0) : hi_(0), lo_(v) {}  // NOLINT: converts like the builtin

  explicit constexpr operator uint64_t() const { return lo_; }
  explicit constexpr operator int64_t() const { return static_cast<int64_t>(lo_); }

  friend constexpr bool operator==(WideUint a, WideUint b) {
    return a.hi_ == b.hi_ && a.lo_ == b.lo_;
  }
  friend constexpr bool operator<(WideUint a, WideUint b) {
    return a.hi_ != b.hi_ ? a.hi_ < b.hi_ : a.lo_ < b.lo_;
  }
  friend constexpr bool operator>(WideUint a, WideUint b) { return b < a; }
  friend constexpr bool operator<=(WideUint a, WideUint b) { return !(b < a); }
  friend constexpr bool operator>=(WideUint a, WideUint b) { return !(a < b); }

  friend constexpr WideUint operator&(WideUint a, WideUint b) {
    return make(a.hi_ & b.hi_, a.lo_ & b.lo_);
  }
  friend constexpr WideUint operator<<(WideUint a, int n) {
    // Shifting a uint64_t by 64 is undefined, so 0 returns before 64 - n is formed, and 64 to 127
    // take their own branch: 1 << 70 gives hi_ = 1 << 6 and lo_ = 0.
    if (n <= 0) return a;
    if (n >= 128) return 0;
    if (n >= 64) return make(a.lo_ << (n - 64), 0);
    return make((a.hi_ << n) | (a.lo_ >> (64 - n)), a.lo_ << n);
  }
  friend constexpr WideUint operator>>(WideUint a, int n) {
    if (n <= 0) return a;
    if (n >= 128) return 0;
    if (n >= 64) return make(0, a.hi_ >> (n - 64));
    return make(a.hi_ >> n, (a.lo_ >> n) | (a.hi_ << (64 - n)));
  }
  friend constexpr WideUint operator+(WideUint a, WideUint b) {
    const uint64_t lo = a.lo_ + b.lo_;
    // An unsigned sum smaller than its operand has wrapped, and that is the carry into the high
    // half.
    return make(a.hi_ + b.hi_ + (lo < a.lo_ ? 1 : 0), lo);
  }
  friend constexpr WideUint operator-(WideUint a, WideUint b) {
    return make(a.hi_ - b.hi_ - (a.lo_ < b.lo_ ? 1 : 0), a.lo_ - b.lo_);
  }
  friend constexpr WideUint operator*(WideUint a, WideUint b) {
    WideUint low = mul64(a.lo_, b.lo_);
    // The product of the two high halves would weigh 2^128, so it drops out; the cross products
    // touch the high half alone.
    low.hi_ += a.hi_ * b.lo_ + a.lo_ * b.hi_;
    return low;
  }
  // Long division, one bit at a time; b must not be 0.
  friend constexpr WideUint operator/(WideUint a, WideUint b) {
    WideUint quotient = 0, remainder = 0;
    for (int i = 127; i >= 0; --i) {
      // Brings down the next bit of a, highest first. For 7 / 2 the last three steps leave
      // remainders 1, 1, 1 and set quotient bits 0, 1, 1, which is 3.
      remainder = remainder << 1;
      if (((a >> i).lo_ & 1) != 0) remainder.lo_ |= 1;
      if (remainder >= b) {
        remainder = remainder - b;
        quotient = quotient + (WideUint(1) << i);
      }
    }
    return quotient;
  }

  constexpr WideUint& operator<<=(int n) { return *this = *this << n; }
  constexpr WideUint& operator>>=(int n) { return *this = *this >> n; }
  constexpr WideUint& operator++() { return *this = *this + 1; }

 private:
  static constexpr WideUint make(uint64_t hi, uint64_t lo) {
    WideUint w(lo);
    w.hi_ = hi;
    return w;
  }
  static constexpr WideUint mul64(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // Three terms below 2^32 cannot overflow 64 bits; what exceeds 32 bits here is the carry into
    // the high half.
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return make(p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32),
                (middle << 32) | (p00 & 0xFFFFFFFFu));
  }

  uint64_t hi_;
  uint64_t lo_;
};

}  // namespace quorvin
