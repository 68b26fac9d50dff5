/*
 * Turns exact numbers back into fixed-size or printable results: the nearest double, a text form
 * and a 64-bit integer. NaN and infinity are settled first, because the fraction has meaning for
 * finite values alone. The double and text forms then take zero apart, since a fraction cannot
 * hold its sign. What remains is worked out on the exact fraction.
 */
#include "equal_shares/rational.hpp"

#include <bit>
#include <limits>

namespace quorix {

double Rational::nearest() const {
  if (kind_ == kNaN) return std::numeric_limits<double>::quiet_NaN();
  if (kind_ == kInfinite)
    return negative_ ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
  if (sgn(q_) == 0) return negative_ ? -0.0 : 0.0;
  const double toward_zero = mpq_get_d(q_.get_mpq_t());  // truncates
  if (std::isfinite(toward_zero) && mpq_class(toward_zero) == q_) return toward_zero;
  const double away =
      std::nextafter(toward_zero, sgn(q_) < 0 ? -std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::infinity());
  if (std::isinf(away)) {
    // Beyond the largest double: the halfway point lies half its spacing above it.
    const mpq_class halfway = abs(mpq_class(toward_zero)) + mpq_class(std::ldexp(1.0, 970));
    return abs(q_) >= halfway ? away : toward_zero;
  }
  const int c = cmp(abs(q_ - mpq_class(toward_zero)), abs(mpq_class(away) - q_));
  if (c != 0) return c < 0 ? toward_zero : away;
  // Adjacent doubles alternate in their last bit, so a tie has one even side: 2^53 + 3 lies midway
  // between 2^53 + 2 (odd) and 2^53 + 4 (even) and gives 2^53 + 4.
  return (std::bit_cast<std::uint64_t>(toward_zero) & 1) == 0 ? toward_zero : away;
}

std::string Rational::str() const {
  if (kind_ == kNaN) return "nan";
  if (kind_ == kInfinite) return negative_ ? "-inf" : "inf";
  if (sgn(q_) == 0) return negative_ ? "-0" : "0";
  return q_.get_str();
}

std::int64_t saturating_int64(const Rational& value) {
  if (value.is_nan()) return 0;
  if (value.is_infinite()) return value.sign_bit() ? INT64_MIN : INT64_MAX;
  mpz_class whole;
  mpz_tdiv_q(whole.get_mpz_t(), value.value().get_num_mpz_t(), value.value().get_den_mpz_t());
  // The range tests must precede get_si, which keeps just the low bits of a number that does not
  // fit.
  if (whole > INT64_MAX) return INT64_MAX;
  if (whole < INT64_MIN) return INT64_MIN;
  return whole.get_si();
}

}  // namespace quorix
