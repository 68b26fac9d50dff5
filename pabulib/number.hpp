// Amounts as the files write them: a decimal point or comma, digit groups, exactly as a
// decimal number (the value, its decimal places and its scaling) is taken in Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pabulib/types.hpp"

namespace quorix::pabulib::detail {

inline constexpr std::int64_t kMaxAmount = 1'000'000'000'000'000;  // 10**15
inline constexpr int kMaxPlaces = 6;

// The exact value digits × 10**exponent; digits has no leading zeros, empty for zero.
struct Decimal {
  bool negative = false;
  std::string digits;
  std::int64_t exponent = 0;

  bool zero() const { return digits.empty(); }
};

// A finite number written with a decimal point or a decimal comma, and optionally digit
// groups separated by spaces; nothing for anything else.
std::optional<Decimal> parse_number(std::string_view text);

// int() of a stripped text: nothing where it raises; `big` when beyond kMaxAmount.
struct WholeNumber {
  std::int64_t value = 0;
  bool big = false;
};
std::optional<WholeNumber> parse_int(std::string_view text, std::size_t max_digits);

// Decimal places the value needs once normalised to 28 significant digits.
std::int64_t places(const Decimal& value);
bool is_integral(const Decimal& value);
bool above_max_amount(const Decimal& value);  // |value| > kMaxAmount
bool is_negative(const Decimal& value);
bool equals(const Decimal& value, std::uint64_t n);
// value × 10**scale_places, the fraction dropped (toward zero).
Int128 units(const Decimal& value, std::int64_t scale_places);
// The nearest double.
double to_double(const Decimal& value);

// An integer with digit groups ("1,234,567"), as f"{n:,}".
std::string grouped(Int128 value);
// A double as f"{x:,}".
std::string grouped(double value);

}  // namespace quorix::pabulib::detail
