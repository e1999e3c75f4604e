#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "json/decimal.h"
#include "json/reader.h"

namespace kestrova::json {
namespace {

double nearest(const std::string& literal) {
  double d = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  EXPECT_EQ(ec, std::errc()) << literal;
  EXPECT_EQ(end, literal.data() + literal.size()) << literal;
  return d;
}

// The conversion either gives the double from_chars gives, bit for bit, or declines.
bool same_or_declined(std::uint64_t mantissa, int power, bool negative) {
  const std::string literal = (negative ? "-" : "") + std::to_string(mantissa) + "e" + std::to_string(power);
  double got = 0;
  if (!short_decimal_to_double(mantissa, power, negative, got)) return true;
  const double want = nearest(literal);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << literal;
  return std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want);
}

TEST(ShortDecimal, RandomMantissasAndPowersMatchTheFullConversion) {
  std::mt19937_64 random(2024);
  int answered = 0;
  constexpr int kCases = 200000;
  for (int i = 0; i < kCases; ++i) {
    // Every length of mantissa up to nineteen digits, weighted to the long ones a float leaves.
    const int digits = i % 4 == 0 ? static_cast<int>(random() % 19) + 1 : 15 + static_cast<int>(random() % 5);
    std::uint64_t mantissa = 0;
    for (int d = 0; d < digits; ++d) mantissa = mantissa * 10 + random() % 10;
    const int power = static_cast<int>(random() % (2 * kShortDecimalPower + 1)) - kShortDecimalPower;
    ASSERT_TRUE(same_or_declined(mantissa, power, random() % 2 == 0));
    double ignored = 0;
    answered += short_decimal_to_double(mantissa, power, false, ignored) ? 1 : 0;
  }
  // Declining is for values next to a rounding boundary, which random digits almost never are.
  EXPECT_GT(answered, kCases * 99 / 100);
}

TEST(ShortDecimal, ValuesNextToHalfwayPointsAreRoundedRight) {
  // Nineteen digits of the point halfway between two neighbouring doubles, and of the doubles
  // themselves: the literals that sit closest to a rounding boundary.
  std::mt19937_64 random(77);
  std::uniform_real_distribution<double> scale(-25.0, 19.0);
  char buffer[64];
  for (int i = 0; i < 50000; ++i) {
    const double d = std::pow(10.0, scale(random));
    const long double halfway = (static_cast<long double>(d) + std::nextafter(d, INFINITY)) / 2;
    for (long double v : {halfway, static_cast<long double>(d)}) {
      for (int precision : {16, 17, 18}) {
        std::snprintf(buffer, sizeof buffer, "%.*Le", precision, v);
        // d.ddd…e±x: the digits without the point, the power lowered by the digits after it.
        const std::string text(buffer);
        const auto e = text.find('e');
        std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
        const int power = std::stoi(text.substr(e + 1)) - precision;
        ASSERT_TRUE(same_or_declined(std::stoull(digits), power, false)) << text;
      }
    }
  }
}

TEST(ShortDecimal, TiesGoToTheEvenDouble) {
  // 2^53 + 1 and 2^53 + 3 lie halfway between doubles, exactly.
  for (const char* literal : {"9007199254740993", "9007199254740995", "18014398509481986", "18014398509481990"}) {
    double got = 0;
    ASSERT_TRUE(short_decimal_to_double(std::stoull(literal), 0, false, got)) << literal;
    EXPECT_EQ(got, nearest(literal)) << literal;
  }
  double got = 0;
  ASSERT_TRUE(short_decimal_to_double(9007199254740993, 1, true, got));
  EXPECT_EQ(got, nearest("-90071992547409930"));
}

TEST(ShortDecimal, LongLiteralsReadThroughTheParserAsTheNearestDouble) {
  // Floats written with all their digits, as readings and dragged curve points come.
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  char buffer[64];
  for (int i = 0; i < 20000; ++i) {
    const double value = (unit(random) - 0.3) * std::pow(10.0, static_cast<int>(random() % 12) - 4);
    for (const char* format : {"%.17g", "%.19g", "%.16f", "%.18e"}) {
      std::snprintf(buffer, sizeof buffer, format, value);
      const std::string literal(buffer);
      auto parsed = parse(literal);
      ASSERT_TRUE(parsed) << literal << ": " << parsed.error();
      if (parsed->kind() != Kind::Double) continue;  // an integer literal stays an integer
      EXPECT_EQ(std::bit_cast<std::uint64_t>(parsed->as_double()), std::bit_cast<std::uint64_t>(nearest(literal)))
          << literal;
    }
  }
}

}  // namespace
}  // namespace kestrova::json
