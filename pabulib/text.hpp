// Text as the interpreter's str sees it, on UTF-8 bytes: decoding with replacement,
// strip(), decimal digits, the case of section markers, repr().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorix::pabulib::detail {

// Python's bytes.decode("utf-8", errors="replace"): each maximal ill-formed subpart
// becomes U+FFFD. Returns false (and leaves `out` alone) when `bytes` is valid UTF-8.
bool decode_replacing(std::string_view bytes, std::string& out);

bool is_ascii(std::string_view text);

// str.strip(): the characters str.isspace() holds at both ends removed.
std::string_view strip(std::string_view text);

// The value of a decimal digit (str.isdecimal()) starting at text[i], with its length in
// bytes; -1 when there is none.
int decimal_digit(std::string_view text, std::size_t i, std::size_t& length);

// str.upper() where it is plain ASCII; false when some character's upper case is not.
bool ascii_upper(std::string_view text, std::string& out);

// str.lower() for ASCII (the Kelvin sign lowered to k, other characters kept).
std::string ascii_lower(std::string_view text);

// repr() of a str, taking every character beyond ASCII as printable.
std::string ascii_repr(std::string_view text);

// repr() of bytes.
std::string bytes_repr(std::string_view bytes);

// Code points in valid UTF-8.
std::size_t code_points(std::string_view text);

}  // namespace quorix::pabulib::detail
