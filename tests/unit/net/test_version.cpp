// The two version rules: the collector addon's (the parts as written, a shorter list lower) and the
// program's own (numbers, a missing part counting as 0), each on its own and side by side where they
// differ.

#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/version.hpp"

namespace quorvel::net {
namespace {

using Parts = VersionParts;

// --- the collector addon's rule ------------------------------------------------------------------

TEST(AddonVersion, ReadsDottedUnsignedPartsAndNothingElse) {
  const struct {
    std::string text;
    std::optional<Parts> parts;    // parse_version_parts
    bool version;                  // addon_version_number: also 1 to 4 parts
  } cases[] = {
      {"1", Parts{1}, true},
      {"1.2.0", Parts{1, 2, 0}, true},
      {"1.2.3.4", Parts{1, 2, 3, 4}, true},
      {"1.2.3.4.5", Parts{1, 2, 3, 4, 5}, false},
      {"+1.2", Parts{1, 2}, true},
      {"1.+2", Parts{1, 2}, true},
      {"01.002", Parts{1, 2}, true},
      {"18446744073709551615", Parts{18446744073709551615ULL}, true},
      {"18446744073709551616", std::nullopt, false},
      {"", std::nullopt, false},
      {".", std::nullopt, false},
      {"1.", std::nullopt, false},
      {".1", std::nullopt, false},
      {"1..2", std::nullopt, false},
      {"1.-2", std::nullopt, false},
      {"-1", std::nullopt, false},
      {"1.2b", std::nullopt, false},
      {"+", std::nullopt, false},
      {"++1", std::nullopt, false},
      {"1.2 ", std::nullopt, false},
      {" 1.2", std::nullopt, false},
      {"1,2", std::nullopt, false},
      {"\xEF\xBC\x91", std::nullopt, false},  // a full-width digit one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_version_parts(c.text), c.parts) << c.text;
    EXPECT_EQ(addon_version_number(c.text).has_value(), c.version) << c.text;
  }
}

TEST(AddonVersion, ComparePartByPartAndAPrefixIsLower) {
  const struct {
    std::string lower, higher;
  } ordered[] = {
      {"1.2", "1.2.0"}, {"1.9", "1.10"}, {"1.2.3", "1.3"}, {"0.9.9.9", "1"}, {"1", "+2"}, {"2", "18446744073709551615"},
  };
  for (const auto& c : ordered) {
    const Parts a = *addon_version_number(c.lower);
    const Parts b = *addon_version_number(c.higher);
    EXPECT_TRUE(addon_version_lower(a, b)) << c.lower << " < " << c.higher;
    EXPECT_FALSE(addon_version_lower(b, a)) << c.higher << " < " << c.lower;
  }
  for (const std::string same : {"1.2", "1.02", "+1.2"}) {
    EXPECT_FALSE(addon_version_lower(*addon_version_number("1.2"), *addon_version_number(same))) << same;
  }
}

// --- the program's own rule ----------------------------------------------------------------------

TEST(ProgramVersion, ComparesPartByPartAsNumbersWithMissingPartsAsZero) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  };
  const Case cases[] = {
      {"0.17", "0.17.0", std::strong_ordering::equal},
      {"0.17.0", "0.17", std::strong_ordering::equal},
      {"0.17.0.0", "0.17", std::strong_ordering::equal},
      {"1", "1.0.0", std::strong_ordering::equal},
      {"0.16.0", "0.16.0", std::strong_ordering::equal},
      {"0.16.1", "0.16.0", std::strong_ordering::greater},
      {"0.17.0", "0.16.9", std::strong_ordering::greater},
      {"0.10.0", "0.9.0", std::strong_ordering::greater},  // numbers, not text
      {"0.16.10", "0.16.9", std::strong_ordering::greater},
      {"1.0", "0.99.99", std::strong_ordering::greater},
      {"0.16", "0.16.1", std::strong_ordering::less},
      {"0.016.0", "0.16.0", std::strong_ordering::equal},  // leading zeros are the same number
      {"999999999999999999", "999999999999999998", std::strong_ordering::greater},
      {"1.2.3.4.5.6.7.8", "1.2.3.4.5.6.7.7", std::strong_ordering::greater},
  };
  for (const auto& c : cases) {
    auto a = parse_program_version(c.a);
    auto b = parse_program_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_program_versions(*a, *b), c.order) << c.a << " vs " << c.b;
  }
}

TEST(ProgramVersion, NewerOnlyWhenStrictlyGreater) {
  EXPECT_TRUE(is_newer_program_version("0.17.0", "0.16.0"));
  EXPECT_TRUE(is_newer_program_version("0.16.0.1", "0.16.0"));
  EXPECT_FALSE(is_newer_program_version("0.16.0", "0.16.0"));
  EXPECT_FALSE(is_newer_program_version("0.16", "0.16.0"));  // no reinstall loop
  EXPECT_FALSE(is_newer_program_version("0.15.9", "0.16.0"));
  EXPECT_FALSE(is_newer_program_version("1.0.0-beta", "0.16.0"));
  EXPECT_FALSE(is_newer_program_version("0.17.0", "not a version"));
}

TEST(ProgramVersion, OnlyDottedDecimalNumbersAreVersions) {
  for (const char* text : {"", ".", "1.", ".1", "1..2", "v1.0", "1.0-beta", "1.0 ", " 1.0", "+1", "-1", "1,0",
                           "1.0.0.0.0.0.0.0.0", "1234567890123456789", "1e3", "0x10", "１.0"}) {
    EXPECT_FALSE(parse_program_version(text)) << '"' << text << '"';
  }
  EXPECT_EQ(parse_program_version("0.16.0"), (std::vector<std::uint64_t>{0, 16, 0}));
  EXPECT_EQ(parse_program_version("123456789012345678"), (std::vector<std::uint64_t>{123456789012345678u}));
}

// --- the two rules side by side ------------------------------------------------------------------

// How `a` orders against `b` under a rule; nullopt when the rule takes either text for no version.
std::optional<std::strong_ordering> addon_order(const std::string& a, const std::string& b) {
  auto x = addon_version_number(a);
  auto y = addon_version_number(b);
  if (!x || !y) return std::nullopt;
  if (addon_version_lower(*x, *y)) return std::strong_ordering::less;
  if (addon_version_lower(*y, *x)) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

std::optional<std::strong_ordering> program_order(const std::string& a, const std::string& b) {
  auto x = parse_program_version(a);
  auto y = parse_program_version(b);
  if (!x || !y) return std::nullopt;
  return compare_program_versions(*x, *y);
}

TEST(VersionRules, WhereTheAddonAndTheProgramDiffer) {
  constexpr auto less = std::strong_ordering::less;
  constexpr auto equal = std::strong_ordering::equal;
  constexpr auto greater = std::strong_ordering::greater;
  constexpr std::nullopt_t none = std::nullopt;
  const struct {
    std::string a, b;
    std::optional<std::strong_ordering> addon, program;
  } cases[] = {
      // A missing part: lower for the addon, 0 for the program.
      {"1.2", "1.2.0", less, equal},
      {"1.2.0", "1.2", greater, equal},
      {"1", "1.0.0.0", less, equal},
      // Both read parts as numbers, not as text.
      {"1.10", "1.9", greater, greater},
      {"1.9", "1.10", less, less},
      // Leading zeros are the same number under both.
      {"01.002", "1.2", equal, equal},
      {"1.02", "1.2", equal, equal},
      // A "+" before a part: the addon's rule takes it, the program's takes no sign at all.
      {"+1.2", "1.2", equal, none},
      {"1.+3", "1.2", greater, none},
      // More than 4 parts: no addon version; the program takes up to 8.
      {"1.2.3.4.5", "1.2.3.4", none, greater},
      // A part of 19 or 20 digits: the addon takes any 64-bit number, the program at most 18 digits.
      {"18446744073709551615", "1", greater, none},
      {"1234567890123456789", "1", greater, none},
      // Nothing but digits and dots otherwise, under both.
      {"1.2b", "1.2", none, none},
      {"1.0-beta", "1.0", none, none},
      {"-1", "1", none, none},
      {"1..2", "1.2", none, none},
      {" 1.2", "1.2", none, none},
      {"", "1", none, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(addon_order(c.a, c.b), c.addon) << "addon: " << c.a << " vs " << c.b;
    EXPECT_EQ(program_order(c.a, c.b), c.program) << "program: " << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace quorvel::net
