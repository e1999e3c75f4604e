#include "json/decimal.h"

#include <array>
#include <bit>

namespace kestrova::json {

#if defined(__SIZEOF_INT128__)

namespace {

__extension__ typedef unsigned __int128 U128;

constexpr int kMaxPower = kShortDecimalPower;

constexpr std::array<std::uint64_t, kMaxPower + 1> kPowersOfFive = [] {
  std::array<std::uint64_t, kMaxPower + 1> powers{};
  std::uint64_t p = 1;
  for (auto& power : powers) {
    power = p;
    p *= 5;
  }
  return powers;
}();

// 1 / 5^k as floor(2^(127 + bits(5^k)) / 5^k): 128 bits with the top one set.
struct Reciprocal {
  std::uint64_t high;
  std::uint64_t low;
  int shift;  // 127 + bits(5^k)
};

constexpr std::array<Reciprocal, kMaxPower + 1> kReciprocals = [] {
  std::array<Reciprocal, kMaxPower + 1> table{};
  for (int k = 1; k <= kMaxPower; ++k) {
    const std::uint64_t d = kPowersOfFive[static_cast<std::size_t>(k)];
    const int bits = std::bit_width(d);
    const int shift = 127 + bits;
    // Long division of 2^shift, three 64-bit limbs from the top, by d.
    std::uint64_t limbs[3] = {0, 0, 0};  // most significant first
    limbs[2 - shift / 64] = std::uint64_t{1} << (shift % 64);
    std::uint64_t quotient[3] = {};
    U128 rest = 0;
    for (int i = 0; i < 3; ++i) {
      const U128 current = (rest << 64) | limbs[i];
      quotient[i] = static_cast<std::uint64_t>(current / d);
      rest = current % d;
    }
    table[static_cast<std::size_t>(k)] = {quotient[1], quotient[2], shift};
  }
  return table;
}();

// mantissa × 2^exponent for a mantissa in [2^52, 2^53), if it is a normal double.
bool compose(std::uint64_t mantissa, int exponent, bool negative, double& out) {
  const int biased = exponent + 52 + 1023;
  if (biased <= 0 || biased >= 2047) return false;
  const std::uint64_t bits = (std::uint64_t{negative} << 63) | (static_cast<std::uint64_t>(biased) << 52) |
                             (mantissa & ((std::uint64_t{1} << 52) - 1));
  out = std::bit_cast<double>(bits);
  return true;
}

}  // namespace

bool short_decimal_to_double(std::uint64_t mantissa, int power, bool negative, double& out) {
  if (mantissa == 0) {
    out = negative ? -0.0 : 0.0;
    return true;
  }
  if (power < -kMaxPower || power > kMaxPower) return false;
  // The mantissa with its top bit set: w = mantissa × 2^z.
  const int z = std::countl_zero(mantissa);
  const std::uint64_t w = mantissa << z;

  if (power >= 0) {
    // w × 5^power is exact in 128 bits; round it to 53 bits, ties to even.
    const U128 product = static_cast<U128>(w) * kPowersOfFive[static_cast<std::size_t>(power)];
    const auto high = static_cast<std::uint64_t>(product >> 64);
    const int bits = 64 + std::bit_width(high);  // w ≥ 2^63: at least 64 bits (5^0 leaves the high half 0)
    const int dropped = bits - 53;
    auto kept = static_cast<std::uint64_t>(product >> dropped);
    const U128 rest = product & ((U128{1} << dropped) - 1);
    const U128 half = U128{1} << (dropped - 1);
    int exponent = dropped + power - z;
    if (rest > half || (rest == half && (kept & 1) != 0)) {
      ++kept;
      if (kept == (std::uint64_t{1} << 53)) {
        kept >>= 1;
        ++exponent;
      }
    }
    return compose(kept, exponent, negative, out);
  }

  // w / 5^k × 2^-k with k = -power, through the reciprocal r = floor(2^shift / 5^k): the exact
  // quotient times 2^shift lies in [w·r, w·r + w).
  const Reciprocal& r = kReciprocals[static_cast<std::size_t>(-power)];
  const U128 low_part = static_cast<U128>(w) * r.low;
  const U128 high_part = static_cast<U128>(w) * r.high;
  const U128 middle = (low_part >> 64) + static_cast<std::uint64_t>(high_part);
  const auto t0 = static_cast<std::uint64_t>(low_part);
  const auto t1 = static_cast<std::uint64_t>(middle);
  const auto t2 = static_cast<std::uint64_t>(high_part >> 64) + static_cast<std::uint64_t>(middle >> 64);
  // w ≥ 2^63 and r ≥ 2^127: the product has 191 or 192 bits. Keep 54 (53 and the rounding bit).
  const int top = std::bit_width(t2);  // 63 or 64
  const int dropped_in_top = top - 54;
  const std::uint64_t kept = t2 >> dropped_in_top;
  const std::uint64_t below_mask = (std::uint64_t{1} << dropped_in_top) - 1;
  const std::uint64_t below = t2 & below_mask;
  // The interval must lie strictly inside one step of the kept bits: not starting on a step
  // (the product exact, possibly a tie) nor running into the next one.
  if (below == 0 && t1 == 0 && t0 == 0) return false;
  if (below == below_mask && t1 == ~std::uint64_t{0} && t0 + w < t0) return false;
  // Strictly between kept·2^d and (kept+1)·2^d: an odd kept is the halfway point below, so the
  // value rounds up; an even one rounds down.
  std::uint64_t rounded = (kept + (kept & 1)) >> 1;
  int exponent = dropped_in_top + 128 + 1 - r.shift + power - z;
  if (rounded == (std::uint64_t{1} << 53)) {
    rounded >>= 1;
    ++exponent;
  }
  return compose(rounded, exponent, negative, out);
}

#else

bool short_decimal_to_double(std::uint64_t, int, bool, double&) { return false; }

#endif

}  // namespace kestrova::json
