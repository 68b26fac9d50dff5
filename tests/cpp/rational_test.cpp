/*
 * Checks Rational, an exact fraction that also carries infinities, NaN and the sign of zero. Where
 * double arithmetic is exact, doubles serve as the reference; elsewhere the expected fractions and
 * roundings are written out. Rounding enters when nearest() turns a result back into a double, so
 * the arithmetic tests compare Rationals directly or pass through it.
 */
#include "equal_shares/rational.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quorix {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Same value, same sign bit (for zeros and infinities), NaN for NaN.
bool same_double(double a, double b) {
  // NaN is settled first because two NaNs may differ in their bits. The bit comparison below is
  // needed because 0.0 == -0.0 holds for doubles.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// On values whose double results are exact, every operation and comparison gives what
// the double gives: the non-finite values and the signed zero included.
TEST(Rational, OperationsAndComparisonsFollowDoublesWhereNothingRounds) {
  const std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 3.0, -2.0, kInf, -kInf, kNaN};
  for (double a : values) {
    for (double b : values) {
      const Rational x(a), y(b);
      EXPECT_TRUE(same_double((x + y).nearest(), a + b)) << a << " + " << b;
      EXPECT_TRUE(same_double((x - y).nearest(), a - b)) << a << " - " << b;
      EXPECT_TRUE(same_double((x * y).nearest(), a * b)) << a << " * " << b;
      // Quotients by 3 such as 1/3 have no exact double, so they fall outside this test.
      if (b != 3.0) {
        EXPECT_TRUE(same_double((x / y).nearest(), a / b)) << a << " / " << b;
      }
      // With NaN on either side all five comparisons must be false, so none may be derived by
      // negating another.
      EXPECT_EQ(x < y, a < b) << a << " < " << b;
      EXPECT_EQ(x > y, a > b) << a << " > " << b;
      EXPECT_EQ(x <= y, a <= b) << a << " <= " << b;
      EXPECT_EQ(x >= y, a >= b) << a << " >= " << b;
      EXPECT_EQ(x == y, a == b) << a << " == " << b;
      EXPECT_TRUE(same_double((-x).nearest(), -a)) << "-" << a;
    }
  }
}

TEST(Rational, ExactWhereDoublesRound) {
  // The casts select an integer constructor; Rational(0.1) would hold the double nearest to 0.1
  // instead. In doubles 0.1 * 3 differs from 0.3, here it is exactly 3/10.
  const Rational tenth = Rational(std::int64_t{1}) / Rational(std::int64_t{10});
  const Rational three = Rational(std::int64_t{3});
  EXPECT_EQ(tenth * three, three / Rational(std::int64_t{10}));
  EXPECT_EQ((tenth * three).str(), "3/10");
  EXPECT_EQ((tenth * three).nearest(), 0.3);
  EXPECT_FALSE(Rational(0.1) == tenth);  // a float is its binary value
  EXPECT_EQ(Rational(0.1).nearest(), 0.1);
}

TEST(Rational, NearestRoundsHalfwayToEven) {
  const Rational one(std::int64_t{1});
  const Rational ulp_half(std::ldexp(1.0, -53));
  EXPECT_EQ((one + ulp_half).nearest(), 1.0);  // halfway between 1 and 1 + 2^-52: even
  // This is 1 + 3 * 2^-53, halfway between 1 + 2^-52 and 1 + 2^-51. The even neighbour is now the
  // upper one, so the tie goes up where the one before went down.
  const Rational above = one + Rational(std::ldexp(1.0, -52)) + ulp_half;
  EXPECT_EQ(above.nearest(), 1.0 + std::ldexp(1.0, -51));
  EXPECT_EQ((Rational(std::int64_t{2}) / Rational(std::int64_t{3})).nearest(), 2.0 / 3.0);
}

TEST(Rational, TruncatesTowardZeroSaturating) {
  const Rational seven_halves = Rational(std::int64_t{7}) / Rational(std::int64_t{2});
  // 3.5 gives 3 and -3.5 gives -3, where rounding down would give -4. NaN becomes 0, and values
  // out of range stop at the nearer limit; the flag of infinity() selects the negative one.
  EXPECT_EQ(saturating_int64(seven_halves), 3);
  EXPECT_EQ(saturating_int64(-seven_halves), -3);
  EXPECT_EQ(saturating_int64(Rational::nan()), 0);
  EXPECT_EQ(saturating_int64(Rational::infinity(false)), INT64_MAX);
  EXPECT_EQ(saturating_int64(Rational::infinity(true)), INT64_MIN);
  EXPECT_EQ(saturating_int64(Rational(0x1p70)), INT64_MAX);
  EXPECT_EQ(saturating_int64(Rational(-0x1p70)), INT64_MIN);
  // 2^100 + 1 needs 101 significant bits, so a detour through a double would lose the 1 and make
  // the difference below 0.
  const int128 big = (static_cast<int128>(1) << 100) + 1;
  EXPECT_EQ(Rational(big) - Rational(big - 1), Rational(std::int64_t{1}));
  EXPECT_EQ(Rational(-big).str(), "-1267650600228229401496703205377");
}

}  // namespace
}  // namespace quorix
