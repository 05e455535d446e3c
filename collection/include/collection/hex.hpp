#pragma once
// Hexadecimal digits: which bytes are digits, what each is worth, and texts made only of them. Only
// ASCII counts; a full-width or other look-alike digit is no hexadecimal digit.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace quorvel::collection {

// 0 to 15 for an ASCII digit or a letter a to f in either case; -1 for any other byte.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An ASCII digit or a letter a to f in either case.
constexpr bool is_hex_digit(char c) noexcept { return hex_digit_value(c) >= 0; }

// An ASCII digit or a letter a to f; the upper-case letters are not.
constexpr bool is_lower_hex_digit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Every byte of `text` a hexadecimal digit of either case; true for the empty text, so callers say
// which lengths they take.
constexpr bool all_hex_digits(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), is_hex_digit);
}

// Exactly `length` hexadecimal digits of either case (keys, secrets and digests as they arrive from
// outside).
constexpr bool is_hex_digits(std::string_view text, std::size_t length) noexcept {
  return text.size() == length && all_hex_digits(text);
}

// Exactly `length` hexadecimal digits with only lower-case letters (the form this program writes).
constexpr bool is_lower_hex_digits(std::string_view text, std::size_t length) noexcept {
  return text.size() == length && std::all_of(text.begin(), text.end(), is_lower_hex_digit);
}

}  // namespace quorvel::collection
