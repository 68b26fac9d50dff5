/*
 * Pins the edge behaviour of two helpers, a map lookup that throws on a missing key and a
 * double-to-integer conversion that clamps.
 */
#include "model/checked.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "tests/cpp/helpers.hpp"

namespace quorix {
namespace {

TEST(CheckedAt, MissingKeyIsTheMapsOwnError) {
  const std::unordered_map<std::string, int> map{{"a", 1}};
  EXPECT_EQ(checked_at(map, "a"), 1);
  // This is MSVC's wording for unordered_map::at; other standard libraries word theirs
  // differently.
  testing::expect_error<std::out_of_range>([&] { checked_at(map, "b"); },
                                           "invalid unordered_map<K, T> key");
}

// A plain cast of NaN or an out-of-range double is undefined behaviour in C++, so these inputs
// need defined results.
TEST(SaturatingInt64, TruncatesTowardZeroAndSaturates) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // INT64_MAX as a double rounds up to 2^63, so an upper check must exclude equality.
  const struct {
    double value;
    std::int64_t expected;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {-0.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {kInf, INT64_MAX},
      {-kInf, INT64_MIN},
      {9223372036854775808.0, INT64_MAX},            // 2^63, the first double above the range
      {9223372036854774784.0, 9223372036854774784},  // the largest double inside it
      {-9223372036854775808.0, INT64_MIN},           // -2^63 is inside
      {-9223372036854777856.0, INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_int64(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace quorix
