// Hexadecimal digits: each byte's class and value, and the texts made only of them.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "collection/hex.hpp"

namespace quorvel::collection {
namespace {

TEST(HexDigit, EveryByteValueHasItsClassAndWorth) {
  // The counter is an int because a char could not reach 256, and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // -1 stands for a byte that is no hex digit. The others are worth 0 to 15: 'c' gives 99 - 97 +
    // 10 = 12.
    int worth = -1;
    if (byte >= '0' && byte <= '9') worth = byte - '0';
    if (byte >= 'a' && byte <= 'f') worth = byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') worth = byte - 'A' + 10;
    EXPECT_EQ(hex_digit_value(c), worth) << byte;
    EXPECT_EQ(is_hex_digit(c), worth >= 0) << byte;
    // 'B' is worth 11 but is upper case, so the lower-case check must refuse it.
    EXPECT_EQ(is_lower_hex_digit(c), worth >= 0 && !(byte >= 'A' && byte <= 'F')) << byte;
  }
}

TEST(HexDigits, TextsOfAnExactLength) {
  const struct {
    std::string text;
    // The length asked for, which may differ from the text's own: 63 letters checked against 64
    // pass all_hex_digits() but neither of the exact checks.
    std::size_t length;
    bool all;    // all_hex_digits: any length
    bool hex;    // is_hex_digits
    bool lower;  // is_lower_hex_digits
  } cases[] = {
      {"0123456789abcdefABCDEF", 22, true, true, false},
      {"0123456789abcdef", 16, true, true, true},
      {std::string(64, 'F'), 64, true, true, false},
      {std::string(64, 'f'), 64, true, true, true},
      {"deadBEEF", 8, true, true, false},
      {"", 0, true, true, true},
      {"", 1, true, false, false},
      {std::string(63, 'a'), 64, true, false, false},
      {std::string(65, 'a'), 64, true, false, false},
      {"abcg", 4, false, false, false},
      {"ab c", 4, false, false, false},
      {"0x12", 4, false, false, false},
      {"+123", 4, false, false, false},
      {std::string("ab\0c", 4), 4, false, false, false},
      {"\xef\xbc\x91\x32", 4, false, false, false},  // a full-width digit is not an ASCII one
  };
  for (const auto& row : cases) {
    // An empty text passes here, as it holds no character that is not a digit.
    EXPECT_EQ(all_hex_digits(row.text), row.all) << row.text;
    EXPECT_EQ(is_hex_digits(row.text, row.length), row.hex) << row.text;
    EXPECT_EQ(is_lower_hex_digits(row.text, row.length), row.lower) << row.text;
  }
}

}  // namespace
}  // namespace quorvel::collection
