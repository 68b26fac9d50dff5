#pragma once

// CPython 3.14's arithmetic on ints and floats, reproduced bit for bit: the built-in
// sum from int 0, math.fsum, float ** 2 and the exact comparison of an int with a
// float. The metrics of an outcome are defined by Python code; these let the native
// code give the very same values.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorix {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// A Python number as the metrics meet it: an int (exact, `whole`) or a float (`real`).
struct PyNumber {
  bool is_int = true;
  Int128 whole = 0;
  double real = 0.0;
  // float(x): ints correctly rounded (half to even).
  double as_double() const;
};

// The decimal digits of an int (a leading '-' where negative).
std::string int128_digits(Int128 value);

// The built-in sum(items) from int 0, one item at a time. CPython adds ints in a
// machine integer until one overflows it (then exactly, as arbitrary-size ints, to
// the end or to the first float: from there plain float additions); at the first
// float it switches to floats with Neumaier's compensation, into which later ints
// enter as float(int), compensated too.
class PySum {
 public:
  void add_int(std::int64_t item);
  void add_float(double item);
  PyNumber result() const;

 private:
  enum class Phase : std::uint8_t { small_int, big_int, compensated, plain };
  void add_compensated(double x);
  Phase phase_ = Phase::small_int;
  std::int64_t small_ = 0;
  Int128 big_ = 0;
  double hi_ = 0.0, lo_ = 0.0;
};

// math.fsum: the correctly rounded sum (Shewchuk's partials, the final half-even
// correction across partials, CPython's handling of infinities and NaN).
// Throws std::overflow_error("intermediate overflow in fsum") and
// std::domain_error("-inf + inf in fsum") where math.fsum raises.
class FSum {
 public:
  void add(double x);
  double result() const;

 private:
  std::vector<double> partials_;  // the first size_ are in use
  std::size_t size_ = 0;
  double special_ = 0.0, inf_ = 0.0;
};

double fsum(std::span<const double> xs);

// x ** 2 for a float x, as float.__pow__ computes it (the platform pow); throws
// std::overflow_error where the result overflows, as CPython raises OverflowError.
double py_square(double x);

// The sign of a - b (-1, 0, 1) compared exactly, ints against floats too; a NaN
// compares unordered (returns 2).
int py_compare(const PyNumber& a, const PyNumber& b);

}  // namespace quorix
