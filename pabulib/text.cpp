/*
 * Works on UTF-8 bytes directly, giving the results Python's str and bytes methods give.
 * decode_replacing turns arbitrary bytes into valid UTF-8; strip and decimal_digit, and
 * ascii_upper beyond ASCII, rely on that, because code_point takes the length from the lead byte
 * and checks neither the following bytes nor the end of the text. ASCII is handled without
 * decoding, and the two tables serve the characters beyond it.
 */
#include "pabulib/text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <format>

namespace quorix::pabulib::detail {

namespace {

// The first code point of each run of ten decimal digits (str.isdecimal()).
constexpr std::array<char32_t, 76> kDigitRuns = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,
    0xc66,   0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,
    0x1810,  0x1946,  0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,
    0xa8d0,  0xa900,  0xa9d0,  0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x10d40,
    0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0, 0x11450, 0x114d0, 0x11650, 0x116c0, 0x116d0,
    0x116da, 0x11730, 0x118e0, 0x11950, 0x11bf0, 0x11c50, 0x11d50, 0x11da0, 0x11f50, 0x16130,
    0x16a60, 0x16ac0, 0x16b50, 0x16d70, 0x1ccf0, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6,
    0x1e140, 0x1e2f0, 0x1e4f0, 0x1e5f1, 0x1e950, 0x1fbf0};

// str.isspace() beyond ASCII.
constexpr std::array<char32_t, 19> kSpaces = {
    0x85,   0xa0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000};

// Besides tab to carriage return and the space, Python counts the separators 0x1c to 0x1f as
// whitespace.
bool ascii_space(unsigned char c) { return (c >= 9 && c <= 13) || (c >= 0x1c && c <= 0x20); }

// The code point of valid UTF-8 at text[i] and its length.
char32_t code_point(std::string_view text, std::size_t i, std::size_t& length) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  if (c < 0xe0) {
    length = 2;
    return static_cast<char32_t>(((c & 0x1f) << 6) | (b(1) & 0x3f));
  }
  // Three bytes carry 4 + 6 + 6 bits: e2 82 ac gives 0x2000 | 0x80 | 0x2c = 0x20ac.
  if (c < 0xf0) {
    length = 3;
    return static_cast<char32_t>(((c & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f));
  }
  length = 4;
  return static_cast<char32_t>(((c & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) |
                               (b(3) & 0x3f));
}

bool wide_space(char32_t c) { return std::ranges::find(kSpaces, c) != kSpaces.end(); }

// repr() of a str or bytes, after `prefix`: quoted with ' (or " where only ' is inside),
// the quote and backslash escaped, tab, newline and carriage return by name, other bytes
// below 0x20, 0x7f and (`escape_high`, for bytes) those beyond ASCII as \xhh.
std::string quoted_repr(std::string_view text, std::string_view prefix, bool escape_high) {
  const bool single = text.find('\'') != std::string_view::npos;
  const bool dbl = text.find('"') != std::string_view::npos;
  const char quote = single && !dbl ? '"' : '\'';
  std::string out(prefix);
  out += quote;
  for (const char ch : text) {
    // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and pass
    // the test for control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (ch == quote || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f || (escape_high && c > 0x7f)) {
      out += std::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  out += quote;
  return out;
}

}  // namespace

// Scans without copying until the first ill-formed byte; from then on, the valid stretches between
// errors are appended whole. Valid input therefore costs no copy, and the caller goes on using
// `bytes`.
bool decode_replacing(std::string_view bytes, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  bool replaced = false;
  std::size_t copied = 0;  // bytes[.. copied) are in `out`
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      // memcpy avoids an unaligned load. The mask tests the top bit of each of the eight bytes, so
      // byte order does not matter.
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    // The eight-byte steps can land exactly on the end, where s[i] would be out of range.
    if (i >= n) break;
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Stays 0 for bytes that cannot start a sequence: 80 to c1 and f5 to ff.
    std::size_t need = 0;
    // Bounds for the second byte alone; later ones may be 80 to bf. The narrower bounds refuse
    // overlong forms (e0, f0), surrogates (ed) and values beyond U+10FFFF (f4).
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      need = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      need = 2;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      need = 3;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    }
    std::size_t good = 1;  // bytes of a well-formed prefix
    bool ok = need > 0;
    if (ok) {
      for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= n) {
          ok = false;
          break;
        }
        const unsigned char d = s[i + k];
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
        if (d < l || d > h) {
          ok = false;
          break;
        }
        ++good;
      }
    }
    if (ok) {
      i += need + 1;
      continue;
    }
    if (!replaced) {
      out.clear();
      out.reserve(n + 16);
      replaced = true;
    }
    out.append(bytes.substr(copied, i - copied));
    out.append("\xef\xbf\xbd");
    // Skips the well-formed prefix, not the byte that broke it. In e2 82 41, `good` is 2: one
    // U+FFFD stands for e2 82, and 41 is read next as A. In e0 80, 80 is below a0, so each byte
    // gets its own U+FFFD.
    i += need > 0 ? good : 1;
    copied = i;
  }
  if (replaced) out.append(bytes.substr(copied));
  return replaced;
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The result is a view into `text` and lives no longer than its bytes. Text of whitespace alone
// gives an empty view.
std::string_view strip(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    const auto c = static_cast<unsigned char>(text[begin]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      ++begin;
      continue;
    }
    std::size_t length = 0;
    if (!wide_space(code_point(text, begin, length))) break;
    begin += length;
  }
  while (end > begin) {
    const auto c = static_cast<unsigned char>(text[end - 1]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      --end;
      continue;
    }
    // Going backwards, the lead byte has to be found first by stepping over continuation bytes
    // (10xxxxxx). For 78 c2 a0, start moves from a0 to c2, the code point is 0xa0, a space, and
    // the end drops to 1.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    std::size_t length = 0;
    if (!wide_space(code_point(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// `length` is set even when the result is -1, so a caller can step over the character.
int decimal_digit(std::string_view text, std::size_t i, std::size_t& length) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    length = 1;
    return c >= '0' && c <= '9' ? c - '0' : -1;
  }
  const char32_t cp = code_point(text, i, length);
  // Finds the last run starting at or before cp, which needs kDigitRuns sorted. U+0663 lands on
  // 0x660 and gives 3; U+066A is 10 past it and gives -1.
  auto run = std::ranges::upper_bound(kDigitRuns, cp);
  if (run == kDigitRuns.begin()) return -1;
  --run;
  return cp - *run < 10 ? static_cast<int>(cp - *run) : -1;
}

// Beyond ASCII, the cases are characters whose upper case is made of ASCII letters, so the result
// can be longer than the text in characters. On false, `out` holds the part converted so far.
bool ascii_upper(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      ++i;
      continue;
    }
    std::size_t length = 0;
    switch (code_point(text, i, length)) {
      case 0xdf:
        out += "SS";
        break;
      case 0x131:
        out += "I";
        break;
      case 0x17f:
        out += "S";
        break;
      case 0xfb00:
        out += "FF";
        break;
      case 0xfb01:
        out += "FI";
        break;
      case 0xfb02:
        out += "FL";
        break;
      case 0xfb03:
        out += "FFI";
        break;
      case 0xfb04:
        out += "FFL";
        break;
      case 0xfb05:
      case 0xfb06:
        out += "ST";
        break;
      default:
        return false;
    }
    i += length;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The Kelvin sign is three bytes: two are skipped here and the loop steps over the third. Near
    // the end substr comes out shorter and does not match.
    if (c == 0xe2 && text.substr(i, 3) == "\xe2\x84\xaa") {
      out += 'k';
      i += 2;
    } else {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
  }
  return out;
}

std::string ascii_repr(std::string_view text) { return quoted_repr(text, "", false); }

std::string bytes_repr(std::string_view bytes) { return quoted_repr(bytes, "b", true); }

// Counts the bytes that are not continuation bytes, one per character: 61 c3 a9 gives 2.
std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

}  // namespace quorix::pabulib::detail
