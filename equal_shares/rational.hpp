#pragma once

#include <gmpxx.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace quorix {

__extension__ using int128 = __int128;
__extension__ using uint128 = unsigned __int128;

// An exact number in the value set of a double: any rational, ±infinity, NaN, and a
// zero that carries a sign. Every operation is exact, and wherever an operand or the
// result is not a finite number it gives what IEEE 754 double arithmetic gives
// (x ÷ ±0 = ±∞ by the signs, 0 ÷ 0, ∞ − ∞ and 0 × ∞ are NaN, x − x = +0, −0 + −0 = −0,
// finite ÷ ∞ = ±0); comparisons order −∞ < rationals < +∞, treat −0 as 0 and are false
// with NaN (!= true). So the rule, run on these numbers, takes at every comparison that
// meets a value that is not a finite number the decision the double rule takes there.
class Rational {
 public:
  Rational() = default;  // +0
  explicit Rational(double d) {
    if (std::isnan(d)) {
      kind_ = kNaN;
    } else if (std::isinf(d)) {
      kind_ = kInfinite;
      negative_ = d < 0;
    } else {
      q_ = d;  // mpq_set_d: the double's exact binary value
      negative_ = std::signbit(d);
    }
  }
  explicit Rational(std::int64_t i) : q_(static_cast<signed long>(i)) {}
  explicit Rational(int128 i) {
    const bool negative = i < 0;
    const auto magnitude =
        static_cast<uint128>(negative ? -(i + 1) : i) + static_cast<uint128>(negative);
    mpz_class z(static_cast<unsigned long>(magnitude >> 64));
    z <<= 64;
    z += static_cast<unsigned long>(magnitude & UINT64_MAX);
    if (negative) z = -z;
    q_ = mpq_class(z);
  }
  explicit Rational(mpq_class q) : q_(std::move(q)) { q_.canonicalize(); }

  static Rational nan() {
    Rational r;
    r.kind_ = kNaN;
    return r;
  }
  static Rational infinity(bool negative) {
    Rational r;
    r.kind_ = kInfinite;
    r.negative_ = negative;
    return r;
  }

  bool is_nan() const { return kind_ == kNaN; }
  bool is_finite() const { return kind_ == kFinite; }
  bool is_infinite() const { return kind_ == kInfinite; }
  // The sign bit, as a double would hold it (NaN: false).
  bool sign_bit() const {
    return kind_ == kFinite ? sgn(q_) < 0 || (sgn(q_) == 0 && negative_)
                            : negative_ && kind_ == kInfinite;
  }
  bool is_zero() const { return kind_ == kFinite && sgn(q_) == 0; }
  const mpq_class& value() const { return q_; }  // finite values only

  // The nearest double (ties to even), as a double conversion of the exact value gives.
  double nearest() const;
  // "p/q" in lowest terms ("p" when whole), "inf", "-inf", "nan"; "-0" for a negative zero.
  std::string str() const;

  Rational operator-() const {
    Rational r = *this;
    if (kind_ == kFinite) {
      r.q_ = -q_;
      r.negative_ = sgn(q_) == 0 ? !negative_ : false;
    } else if (kind_ == kInfinite) {
      r.negative_ = !negative_;
    }
    return r;
  }

  Rational& operator+=(const Rational& b) {
    if (kind_ == kFinite && b.kind_ == kFinite) {
      const bool both_negative_zeros = is_zero() && b.is_zero() && negative_ && b.negative_;
      mpq_add(q_.get_mpq_t(), q_.get_mpq_t(), b.q_.get_mpq_t());
      negative_ = both_negative_zeros;
      return *this;
    }
    return *this = add_special(*this, b);
  }
  Rational& operator-=(const Rational& b) {
    if (kind_ == kFinite && b.kind_ == kFinite) {
      const bool negative_zero = is_zero() && b.is_zero() && negative_ && !b.negative_;
      mpq_sub(q_.get_mpq_t(), q_.get_mpq_t(), b.q_.get_mpq_t());
      negative_ = negative_zero;
      return *this;
    }
    return *this = add_special(*this, -b);
  }

  friend Rational operator+(Rational a, const Rational& b) { return a += b; }
  friend Rational operator-(Rational a, const Rational& b) { return a -= b; }
  friend Rational operator*(const Rational& a, const Rational& b) {
    Rational r;
    const bool negative = a.sign_bit() != b.sign_bit();
    if (a.is_nan() || b.is_nan() || (a.is_infinite() && b.is_zero()) ||
        (a.is_zero() && b.is_infinite()))
      return nan();
    if (a.is_infinite() || b.is_infinite()) return infinity(negative);
    mpq_mul(r.q_.get_mpq_t(), a.q_.get_mpq_t(), b.q_.get_mpq_t());
    r.negative_ = sgn(r.q_) == 0 && negative;
    return r;
  }
  friend Rational operator/(const Rational& a, const Rational& b) {
    Rational r;
    const bool negative = a.sign_bit() != b.sign_bit();
    if (a.is_nan() || b.is_nan() || (a.is_infinite() && b.is_infinite()) ||
        (a.is_zero() && b.is_zero()))
      return nan();
    if (a.is_infinite() || b.is_zero()) return infinity(negative);
    if (b.is_infinite()) {
      r.negative_ = negative;
      return r;
    }
    mpq_div(r.q_.get_mpq_t(), a.q_.get_mpq_t(), b.q_.get_mpq_t());
    r.negative_ = sgn(r.q_) == 0 && negative;
    return r;
  }

  // -1, 0, 1; NaN compares with nothing (callers check it first).
  friend int compare(const Rational& a, const Rational& b) {
    const int ra = a.rank(), rb = b.rank();
    if (ra != rb) return ra < rb ? -1 : 1;
    return ra == 0 ? cmp(a.q_, b.q_) : 0;
  }
  friend bool operator<(const Rational& a, const Rational& b) {
    return !a.is_nan() && !b.is_nan() && compare(a, b) < 0;
  }
  friend bool operator>(const Rational& a, const Rational& b) { return b < a; }
  friend bool operator<=(const Rational& a, const Rational& b) {
    return !a.is_nan() && !b.is_nan() && compare(a, b) <= 0;
  }
  friend bool operator>=(const Rational& a, const Rational& b) { return b <= a; }
  friend bool operator==(const Rational& a, const Rational& b) {
    return !a.is_nan() && !b.is_nan() && compare(a, b) == 0;
  }
  // a > c for an integer c, without building a Rational of it.
  friend bool exceeds(const Rational& a, std::int64_t c) {
    if (a.kind_ != kFinite) return a.kind_ == kInfinite && !a.negative_;
    return mpq_cmp_si(a.q_.get_mpq_t(), static_cast<signed long>(c), 1) > 0;
  }

 private:
  enum Kind : std::uint8_t { kFinite, kInfinite, kNaN };

  int rank() const { return kind_ == kInfinite ? (negative_ ? -1 : 1) : 0; }
  static Rational add_special(const Rational& a, const Rational& b) {
    if (a.is_nan() || b.is_nan()) return nan();
    if (a.is_infinite() && b.is_infinite()) return a.negative_ == b.negative_ ? a : nan();
    return a.is_infinite() ? a : b;
  }

  mpq_class q_;
  Kind kind_ = kFinite;
  bool negative_ = false;  // the sign of an infinity or of a zero
};

// The value truncated toward zero to int64: NaN gives 0, values beyond the int64 range
// saturate at its ends (as saturating_int64 does for a double).
std::int64_t saturating_int64(const Rational& value);

}  // namespace quorix
