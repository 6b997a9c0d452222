// The helpers the compiler calls for 64-bit division on 32-bit x86. Nothing
// here may divide 64-bit values itself, or it would call itself.

namespace {

using u64 = unsigned long long;
using s64 = long long;

// Restoring long division, one dividend bit per step. The bit shifted out of
// the remainder's top matters when the divisor is above 2^63.
u64 unsigned_divide(u64 dividend, u64 divisor, u64 *remainder) {
  if (divisor == 0) {
    if (remainder) *remainder = dividend;
    return ~0ull;
  }
  u64 quotient = 0;
  u64 rest = 0;
  for (int bit = 63; bit >= 0; --bit) {
    bool carry = rest >> 63;
    rest = (rest << 1) | ((dividend >> bit) & 1);
    if (carry || rest >= divisor) {
      rest -= divisor;
      quotient |= 1ull << bit;
    }
  }
  if (remainder) *remainder = rest;
  return quotient;
}

u64 magnitude(s64 value) {
  return value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value);
}

}  // namespace

extern "C" {

u64 __udivdi3(u64 a, u64 b) { return unsigned_divide(a, b, nullptr); }

u64 __umoddi3(u64 a, u64 b) {
  u64 remainder;
  unsigned_divide(a, b, &remainder);
  return remainder;
}

s64 __divdi3(s64 a, s64 b) {
  u64 quotient = unsigned_divide(magnitude(a), magnitude(b), nullptr);
  return (a < 0) != (b < 0) ? 0 - quotient : quotient;
}

s64 __moddi3(s64 a, s64 b) {
  u64 remainder;
  unsigned_divide(magnitude(a), magnitude(b), &remainder);
  return a < 0 ? 0 - remainder : remainder;
}
}
