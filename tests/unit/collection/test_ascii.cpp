// ASCII classes and case folding: only A to Z fold, every other byte (UTF-8 included) stays.

#include <gtest/gtest.h>

#include <string>

#include "collection/ascii.hpp"

namespace quorvel::collection {
namespace {

TEST(Ascii, EveryByteValueHasItsClassAndLowerCase) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool upper = byte >= 'A' && byte <= 'Z';
    const bool lower = byte >= 'a' && byte <= 'z';
    EXPECT_EQ(is_ascii_digit(c), byte >= '0' && byte <= '9') << byte;
    EXPECT_EQ(is_ascii_letter(c), upper || lower) << byte;
    EXPECT_EQ(ascii_lower(c), upper ? static_cast<char>(byte + 32) : c) << byte;
  }
}

TEST(Ascii, TextsFoldOnlyAToZ) {
  const struct {
    std::string text;
    std::string lowered;
  } cases[] = {
      {"", ""},
      {"WoW.exe", "wow.exe"},
      {"ABCDEF0123456789", "abcdef0123456789"},
      {"Interface/AddOns", "interface/addons"},
      {"@[`{", "@[`{"},                                // the neighbours of A-Z and a-z
      {"\xC3\x84pfel", "\xC3\x84pfel"},                // Ä stays: not ASCII
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.text), c.lowered) << c.text;
}

TEST(Ascii, EqualIgnoringCase) {
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"wow.exe", "wow.exe", true},
      {"WOW.EXE", "wow.exe", true},
      {"Wow.Exe", "wOW.eXE", true},
      {"", "", true},
      {"wow.exe", "wow.ex", false},
      {"wowb.exe", "wow.exe", false},
      {"@", "`", false},                              // one apart from A and a, not letters
      {"\xC3\x84", "\xC3\xA4", false},                // Ä and ä: not ASCII, no folding
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace quorvel::collection
