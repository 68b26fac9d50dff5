#include "model/python_arith.hpp"

#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace quorix {

std::string int128_digits(Int128 value) {
  const bool negative = value < 0;
  // Digits from the magnitude as unsigned, so that the smallest value has one too.
  auto magnitude = negative ? -static_cast<UInt128>(value) : static_cast<UInt128>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

double PyNumber::as_double() const { return is_int ? static_cast<double>(whole) : real; }

void PySum::add_compensated(double x) {
  // Neumaier's step, in CPython's order of operations.
  const double t = hi_ + x;
  if (std::fabs(hi_) >= std::fabs(x))
    lo_ += (hi_ - t) + x;
  else
    lo_ += (x - t) + hi_;
  hi_ = t;
}

void PySum::add_int(std::int64_t item) {
  switch (phase_) {
    case Phase::small_int:
      if (small_ >= 0 ? item <= INT64_MAX - small_ : item >= INT64_MIN - small_) {
        small_ += item;
      } else {
        big_ = static_cast<Int128>(small_) + item;
        phase_ = Phase::big_int;
      }
      return;
    case Phase::big_int:
      big_ += item;
      return;
    case Phase::compensated:
      add_compensated(static_cast<double>(item));
      return;
    case Phase::plain:
      hi_ += static_cast<double>(item);
      return;
  }
}

void PySum::add_float(double item) {
  switch (phase_) {
    case Phase::small_int:
      // int + float: the int converted, then one addition; compensation starts here.
      hi_ = static_cast<double>(small_) + item;
      lo_ = 0.0;
      phase_ = Phase::compensated;
      return;
    case Phase::big_int:
      hi_ = static_cast<double>(big_) + item;
      phase_ = Phase::plain;
      return;
    case Phase::compensated:
      add_compensated(item);
      return;
    case Phase::plain:
      hi_ += item;
      return;
  }
}

PyNumber PySum::result() const {
  switch (phase_) {
    case Phase::small_int:
      return {true, small_, 0.0};
    case Phase::big_int:
      return {true, big_, 0.0};
    case Phase::compensated:
      // The compensation is left out where it is zero (keeps a negative zero) or not
      // finite (keeps an infinite sum from turning into NaN).
      return {false, 0, lo_ != 0.0 && std::isfinite(lo_) ? hi_ + lo_ : hi_};
    case Phase::plain:
      break;
  }
  return {false, 0, hi_};
}

void FSum::add(double x) {
  const double xsave = x;
  std::size_t i = 0;
  double* p = partials_.data();
  for (std::size_t j = 0; j < size_; ++j) {
    double y = p[j];
    if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
    const double hi = x + y;
    const double yr = hi - x;
    const double lo = y - yr;
    if (lo != 0.0) p[i++] = lo;
    x = hi;
  }
  size_ = i;
  if (x == 0.0) return;
  if (!std::isfinite(x)) {
    // From an infinite or NaN item, or from the partials overflowing.
    if (std::isfinite(xsave)) throw std::overflow_error("intermediate overflow in fsum");
    if (std::isinf(xsave)) inf_ += xsave;
    special_ += xsave;
    size_ = 0;
    return;
  }
  if (size_ == partials_.size()) partials_.resize(2 * size_ + 8);
  partials_[size_++] = x;
}

double FSum::result() const {
  if (special_ != 0.0) {
    if (std::isnan(inf_)) throw std::domain_error("-inf + inf in fsum");
    return special_;
  }
  std::size_t n = size_;
  if (n == 0) return 0.0;
  double hi = partials_[--n], lo = 0.0;
  // Sum from the top, stopping when the sum becomes inexact.
  while (n > 0) {
    const double x = hi;
    const double y = partials_[--n];
    hi = x + y;
    const double yr = hi - x;
    lo = y - yr;
    if (lo != 0.0) break;
  }
  // Half-even rounding across partials: the rest below can make lo's half-way case
  // round away.
  if (n > 0 && ((lo < 0.0 && partials_[n - 1] < 0.0) || (lo > 0.0 && partials_[n - 1] > 0.0))) {
    const double y = lo * 2.0;
    const double x = hi + y;
    const double yr = x - hi;
    if (y == yr) hi = x;
  }
  return hi;
}

double fsum(std::span<const double> xs) {
  FSum sum;
  for (const double x : xs) sum.add(x);
  return sum.result();
}

namespace {
// The exponent is read at run time so the compiler cannot turn pow(x, 2) into x * x:
// float.__pow__ calls the platform pow.
volatile double two = 2.0;
}  // namespace

double py_square(double x) {
  // float.__pow__'s own cases before it calls pow: NaN, infinities, zero, one, and a
  // negative base raised to an even power.
  if (std::isnan(x)) return x;
  if (std::isinf(x)) return std::fabs(x);
  if (x == 0.0) return 0.0;
  const double base = std::fabs(x);
  if (base == 1.0) return 1.0;
  errno = 0;
  const double r = std::pow(base, two);
  // CPython's errno rule: an infinite result is an overflow, an underflow to zero is
  // not an error, any other errno is.
  int error = errno;
  if (error == 0 && std::isinf(r)) error = ERANGE;
  if (error == ERANGE && r == 0.0) error = 0;
  if (error == ERANGE) throw std::overflow_error("(34, 'Numerical result out of range')");
  if (error != 0) throw std::domain_error("math domain error");
  return r;
}

namespace {

int sign(bool less, bool greater) { return less ? -1 : greater ? 1 : 0; }

// An int against a float, exactly.
int compare_int_float(Int128 w, double d) {
  if (std::isnan(d)) return 2;
  if (std::fabs(d) >= 0x1p127) return d > 0 ? -1 : 1;
  const double f = std::floor(d);
  const auto fi = static_cast<Int128>(f);
  if (w != fi) return sign(w<fi, w> fi);
  return d == f ? 0 : -1;  // w == floor(d) < d
}

}  // namespace

int py_compare(const PyNumber& a, const PyNumber& b) {
  if (a.is_int && b.is_int) return sign(a.whole<b.whole, a.whole> b.whole);
  if (a.is_int) return compare_int_float(a.whole, b.real);
  if (b.is_int) {
    const int c = compare_int_float(b.whole, a.real);
    return c == 2 ? 2 : -c;
  }
  if (std::isnan(a.real) || std::isnan(b.real)) return 2;
  return sign(a.real<b.real, a.real> b.real);
}

}  // namespace quorix
