/*
 * Turns amounts written as text into exact decimals, tests and converts them, and writes numbers
 * back with digit groups. parse_number() first brings the various spellings to plain ASCII with a
 * decimal point, then parse_decimal() splits that into sign, digits and exponent. The later tests
 * and conversions work on the digit string and exponent, and count on the digits having no leading
 * zeros and being empty for zero. No state is kept between calls.
 */
#include "pabulib/number.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <format>

#include "pabulib/text.hpp"

namespace quorix::pabulib {

// Digits come out lowest first, so the minus sign is added last and the reversal puts it in front.
// Zero returns early because the loop would give it no digits.
std::string to_string(Int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  std::string digits;
  // The magnitude as unsigned, so that the most negative value has one too.
  __extension__ using UInt128 = unsigned __int128;
  UInt128 u = negative ? UInt128(0) - static_cast<UInt128>(value) : static_cast<UInt128>(value);
  while (u > 0) {
    digits += static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  }
  if (negative) digits += '-';
  std::ranges::reverse(digits);
  return digits;
}

}  // namespace quorix::pabulib

namespace quorix::pabulib::detail {

namespace {

constexpr std::int64_t kEmaxExact = 999'999'999'999'999'999;      // of an exact decimal
constexpr std::int64_t kEtinyExact = -1'999'999'999'999'999'997;  // its smallest exponent
constexpr std::int64_t kPrecision = 28;                           // normalize()'s context
constexpr std::int64_t kEmin = -999'999;
constexpr std::int64_t kEtiny = kEmin - kPrecision + 1;

bool digit(char c) { return c >= '0' && c <= '9'; }

// The digits with their last `drop` removed, rounded half to even. A carry lengthens them.
std::string round_half_even(const std::string& digits, std::int64_t drop) {
  // `first` is the highest dropped digit, and `rest` tells whether anything nonzero follows it.
  // "125" less one digit is "12" and "135" is "14", the tie going to the even digit; "999" carries
  // to "100", one digit longer than what was kept, which the caller has to allow for.
  const auto n = static_cast<std::int64_t>(digits.size());
  if (drop <= 0) return digits;
  if (drop > n) return "";
  std::string kept = digits.substr(0, static_cast<std::size_t>(n - drop));
  const char first = digits[static_cast<std::size_t>(n - drop)];
  const bool rest =
      digits.find_first_not_of('0', static_cast<std::size_t>(n - drop + 1)) != std::string::npos;
  const bool odd = !kept.empty() && (kept.back() - '0') % 2 == 1;
  const bool up = first > '5' || (first == '5' && (rest || odd));
  if (up) {
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0)
      kept.insert(kept.begin(), '1');
    else
      ++kept[i - 1];
  }
  const auto lead = kept.find_first_not_of('0');
  return lead == std::string::npos ? "" : kept.substr(lead);
}

// Decimal(text) for ASCII text, finite values only.
std::optional<Decimal> parse_decimal(std::string_view s) {
  std::size_t i = 0;
  Decimal d;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
  std::string digits;
  std::int64_t fraction = 0;
  bool any = false;
  while (i < s.size() && digit(s[i])) digits += s[i++], any = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) digits += s[i++], ++fraction, any = true;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (!any) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size() || !digit(s[i])) return std::nullopt;
    std::uint64_t e = 0;
    while (i < s.size() && digit(s[i])) {
      e = e * 10 + static_cast<std::uint64_t>(s[i++] - '0');
      if (e > 4'000'000'000'000'000'000ULL) return std::nullopt;
    }
    exponent = negative ? -static_cast<std::int64_t>(e) : static_cast<std::int64_t>(e);
  }
  if (i != s.size()) return std::nullopt;
  const auto lead = digits.find_first_not_of('0');
  d.digits = lead == std::string::npos ? "" : digits.substr(lead);
  // Each digit after the point lowers the exponent by one: "12.50e1" gives digits 1250 and
  // exponent 1 - 2 = -1, that is 125.0.
  d.exponent = exponent - fraction;
  if (d.zero()) {
    if (d.exponent > kEmaxExact || d.exponent < kEtinyExact) return std::nullopt;
  } else {
    // The power of ten of the leading digit: 1250 with exponent -1 has -1 + 4 - 1 = 2. The upper
    // limit applies to this power, the lower one to the exponent of the last digit.
    const std::int64_t adjusted = d.exponent + static_cast<std::int64_t>(d.digits.size()) - 1;
    if (adjusted > kEmaxExact || d.exponent < kEtinyExact) return std::nullopt;
  }
  return d;
}

std::string group_digits(std::string_view digits) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::optional<Decimal> parse_number(std::string_view text) {
  const std::string_view stripped = strip(text);
  // The digit-group spaces dropped, decimal digits as ASCII, other characters beyond
  // ASCII as '?' (which no number holds).
  std::string s;
  s.reserve(stripped.size());
  for (std::size_t i = 0; i < stripped.size();) {
    const auto c = static_cast<unsigned char>(stripped[i]);
    if (c < 0x80) {
      if (c != ' ') s += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::string_view rest = stripped.substr(i);
    if (rest.starts_with("\xc2\xa0")) {
      i += 2;
    } else if (rest.starts_with("\xe2\x80\xaf") || rest.starts_with("\xe2\x80\x89")) {
      i += 3;
    } else {
      std::size_t length = 1;
      const int value = decimal_digit(stripped, i, length);
      s += value >= 0 ? static_cast<char>('0' + value) : '?';
      i += length;
    }
  }
  // Digit groups of three set off by one mark, and the other mark (if any) as the decimal
  // separator: "1.234.567", "1,234,567.5", "1.234,50"; never "1,234" or "1.234" alone.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t lead = 0;
  while (i < s.size() && digit(s[i])) ++i, ++lead;
  bool grouped_match = false, has_decimal = false;
  char group = 0;
  if (lead >= 1 && lead <= 3 && i < s.size() && (s[i] == '.' || s[i] == ',')) {
    group = s[i];
    std::size_t j = i, groups = 0;
    // Each turn takes the mark and three digits, and the loop stops at the first group that does
    // not fit. In "1.234,50" j ends on the comma, and the digits after it must then reach the end
    // of the text.
    while (j + 3 < s.size() && s[j] == group && digit(s[j + 1]) && digit(s[j + 2]) &&
           digit(s[j + 3])) {
      j += 4;
      ++groups;
    }
    if (groups > 0) {
      if (j == s.size()) {
        grouped_match = true;
      } else if (s[j] != group && (s[j] == '.' || s[j] == ',')) {
        std::size_t k = j + 1;
        while (k < s.size() && digit(s[k])) ++k;
        if (k == s.size()) grouped_match = has_decimal = true;
      }
    }
  }
  // A lone mark counts as the decimal separator: "1,234" goes to the branch below and becomes
  // 1.234. Groups are accepted where their mark comes twice or the other mark follows, so
  // "1.234,50" turns into "1234.50". Text that fits neither, such as "12,34,567", keeps its commas
  // and parse_decimal() refuses it.
  if (grouped_match && (has_decimal || std::ranges::count(s, group) > 1)) {
    std::string t;
    for (const char c : s)
      if (c != group) t += c == ',' ? '.' : c;
    s = std::move(t);
  } else if (std::ranges::count(s, ',') == 1 && s.find('.') == std::string::npos) {
    std::ranges::replace(s, ',', '.');
  }
  return parse_decimal(s);
}

// An underscore is taken only between two digits, which `after_digit` tracks: "1_000" passes,
// "_1", "1__0" and "1_" do not.
std::optional<WholeNumber> parse_int(std::string_view text, std::size_t max_digits) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  WholeNumber n;
  std::size_t count = 0;
  bool after_digit = false;
  while (i < text.size()) {
    if (text[i] == '_') {
      if (!after_digit) return std::nullopt;
      after_digit = false;
      ++i;
      continue;
    }
    std::size_t length = 1;
    const int value = decimal_digit(text, i, length);
    if (value < 0) return std::nullopt;
    ++count;
    // Past kMaxAmount the value stops growing, so a long text cannot overflow it. It then holds
    // just the leading digits, so callers must look at `big` before using it. The remaining
    // characters are still checked.
    if (!n.big) {
      n.value = n.value * 10 + value;
      if (n.value > kMaxAmount) n.big = true;
    }
    after_digit = true;
    i += length;
  }
  if (count == 0 || !after_digit) return std::nullopt;
  // Leading zeros count towards the limit, and a limit of 0 means none.
  if (max_digits > 0 && count > max_digits) return std::nullopt;
  if (negative) n.value = -n.value;
  return n;
}

// Trailing zeros do not count: 2.50 is 250 with exponent -2, and dropping one zero leaves -1, so
// one place. Digits past the 28th are rounded off first, so a tiny tail far behind the point can
// vanish from the count.
std::int64_t places(const Decimal& value) {
  if (value.zero()) return 0;
  std::string digits = value.digits;
  std::int64_t exponent = value.exponent;
  const std::int64_t adjusted = exponent + static_cast<std::int64_t>(digits.size()) - 1;
  if (adjusted < kEmin) {
    if (exponent < kEtiny) {
      digits = round_half_even(digits, kEtiny - exponent);
      exponent = kEtiny;
      if (digits.empty()) return 0;
    }
  } else if (static_cast<std::int64_t>(digits.size()) > kPrecision) {
    const std::int64_t drop = static_cast<std::int64_t>(digits.size()) - kPrecision;
    digits = round_half_even(digits, drop);
    exponent += drop;
    // Twenty-eight nines rounded up become a 1 and 28 zeros; the extra zero moves into the
    // exponent.
    if (static_cast<std::int64_t>(digits.size()) > kPrecision) {
      digits.pop_back();
      ++exponent;
    }
  }
  const auto last = digits.find_last_not_of('0');
  exponent += static_cast<std::int64_t>(digits.size() - 1 - last);
  return exponent < 0 ? -exponent : 0;
}

bool is_integral(const Decimal& value) {
  if (value.zero() || value.exponent >= 0) return true;
  const auto n = static_cast<std::int64_t>(value.digits.size());
  // With more decimal places than digits the value is below 0.1, and the start position below
  // would be negative.
  if (-value.exponent > n) return false;
  return value.digits.find_first_not_of('0', static_cast<std::size_t>(n + value.exponent)) ==
         std::string::npos;
}

bool above_max_amount(const Decimal& value) {
  if (value.zero()) return false;
  const std::int64_t adjusted = value.exponent + static_cast<std::int64_t>(value.digits.size()) - 1;
  // 10**15 has its leading digit at power 15, so at that power just a 1 followed by zeros is
  // within the limit. Comparing digits avoids building an integer, which a huge exponent would
  // overflow.
  if (adjusted != 15) return adjusted > 15;
  return value.digits.find_first_not_of('0', 1) != std::string::npos || value.digits[0] != '1';
}

bool is_negative(const Decimal& value) { return value.negative && !value.zero(); }

bool equals(const Decimal& value, std::uint64_t n) {
  if (value.zero()) return n == 0;
  if (value.negative || !is_integral(value)) return false;
  const std::int64_t adjusted = value.exponent + static_cast<std::int64_t>(value.digits.size()) - 1;
  // Anything from 10**31 up exceeds every 64-bit n, and returning here keeps units() within 128
  // bits.
  if (adjusted > 30) return false;
  const Int128 u = units(value, 0);
  return u == static_cast<Int128>(n);
}

// 12.345 at scale 2 has shift -3 + 2 = -1, so the last digit is cut and 1234 is left. The sign
// goes on at the end, which makes negative values drop toward zero too. The result has to fit in
// Int128, so the value must be bounded before the call.
Int128 units(const Decimal& value, std::int64_t scale_places) {
  if (value.zero()) return 0;
  const std::int64_t shift = value.exponent + scale_places;
  std::string_view digits = value.digits;
  std::size_t zeros = 0;
  if (shift >= 0) {
    zeros = static_cast<std::size_t>(shift);
  } else {
    if (static_cast<std::uint64_t>(-shift) >= digits.size()) return 0;
    digits = digits.substr(0, digits.size() - static_cast<std::size_t>(-shift));
  }
  Int128 whole = 0;
  for (const char c : digits) whole = whole * 10 + (c - '0');
  for (std::size_t k = 0; k < zeros; ++k) whole *= 10;
  return value.negative ? -whole : whole;
}

double to_double(const Decimal& value) {
  if (value.zero()) return value.negative ? -0.0 : 0.0;
  const std::string text = std::format("{}e{}", value.digits, value.exponent);
  double x = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), x);
  // from_chars() leaves x alone when out of range, so the leading digit's power decides between
  // zero and infinity.
  if (error == std::errc::result_out_of_range) {
    const std::int64_t adjusted =
        value.exponent + static_cast<std::int64_t>(value.digits.size()) - 1;
    x = adjusted < 0 ? 0.0 : HUGE_VAL;
  }
  return value.negative ? -x : x;
}

std::string grouped(Int128 value) {
  const std::string text = to_string(value);
  // The sign stays out of the grouping, or -123 would become "-,123".
  if (text.starts_with('-')) return "-" + group_digits(std::string_view(text).substr(1));
  return group_digits(text);
}

std::string grouped(double value) {
  // repr(): the shortest digits that read back, fixed from 1e-4 up to 1e16.
  if (!std::isfinite(value)) return value != value ? "nan" : value > 0 ? "inf" : "-inf";
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const bool negative = text.starts_with('-');
  const std::string_view body = negative ? text.substr(1) : text;
  const auto e = body.find('e');
  // 1234.5 arrives as 1.2345e+03, giving digits 12345 and exponent 3, so the point goes after four
  // digits: 1,234.5.
  std::string digits;
  for (const char c : body.substr(0, e))
    if (c != '.') digits += c;
  const int exponent = std::stoi(std::string(body.substr(e + 1)));
  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += std::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
  }
  std::string whole, fraction;
  if (exponent < 0) {
    whole = "0";
    fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    const auto point = static_cast<std::size_t>(exponent + 1);
    if (digits.size() < point) digits.append(point - digits.size(), '0');
    whole = digits.substr(0, point);
    fraction = digits.substr(point);
  }
  if (fraction.empty()) fraction = "0";
  return out + group_digits(whole) + "." + fraction;
}

}  // namespace quorix::pabulib::detail
