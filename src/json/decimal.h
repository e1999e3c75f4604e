#pragma once

// Decimal numbers of up to nineteen significant digits to the nearest double, without a second
// pass over the text.

#include <cstdint>

namespace kestrova::json {

// The powers of ten this conversion takes: beyond them the caller uses a full conversion.
inline constexpr int kShortDecimalPower = 27;

// Sets out to the double nearest to mantissa × 10^power (negated when negative) and returns true,
// or returns false when it cannot tell that double apart from its neighbour without looking
// further (a result within 2^-64 of a rounding boundary), when |power| > kShortDecimalPower, or on
// a platform without 128-bit integers. Never returns a wrong double.
bool short_decimal_to_double(std::uint64_t mantissa, int power, bool negative, double& out);

}  // namespace kestrova::json
