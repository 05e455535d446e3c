/*
 * Splits dotted version text into 64-bit numbers and orders them under two rules that share only
 * the VersionParts type. The addon side lets a part start with '+' and be any length that fits 64
 * bits, while the program side takes digits alone and caps their number. The comparisons cannot
 * tell which parser made a list, so keep each list with its own rule.
 */
#include "net/version.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <system_error>

#include "collection/ascii.hpp"

namespace quorvel::net {

namespace {

constexpr std::size_t kMostAddonVersionParts = 4;
constexpr std::size_t kMostProgramVersionParts = 8;
// 18 decimal digits always fit in 64 bits.
constexpr std::size_t kMostProgramPartDigits = 18;

}  // namespace

std::optional<VersionParts> parse_version_parts(std::string_view text) {
  VersionParts parts;
  for (;;) {
    const auto dot = text.find('.');
    // Without a further dot this takes the rest of the text. "1." therefore ends in an empty part
    // and is refused.
    std::string_view part = text.substr(0, dot);
    // std::from_chars accepts no plus sign. Only one is removed, so "++1" still fails the digit
    // test.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty() || !std::all_of(part.begin(), part.end(), collection::is_ascii_digit)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Catches overflow: 18446744073709551616 is one past the largest 64-bit value.
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

std::optional<VersionParts> addon_version_number(std::string_view text) {
  auto parts = parse_version_parts(text);
  if (!parts || parts->empty() || parts->size() > kMostAddonVersionParts) return std::nullopt;
  return parts;
}

bool addon_version_lower(const VersionParts& a, const VersionParts& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::optional<VersionParts> parse_program_version(std::string_view text) {
  VersionParts parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The count is tested before the part is added, so a ninth part is refused. Leading zeros
    // count towards the digit limit.
    if (part.empty() || part.size() > kMostProgramPartDigits || parts.size() == kMostProgramVersionParts) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : part) {
      if (!collection::is_ascii_digit(c)) return std::nullopt;
      // "17" goes 1, then 1 * 10 + 7 = 17. The digit limit above keeps this from overflowing.
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::strong_ordering compare_program_versions(const VersionParts& a, const VersionParts& b) {
  const std::size_t length = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < length; ++i) {
    // Padding with 0 makes {0, 17} against {0, 17, 1} come down to 0 against 1 at the third part.
    const std::uint64_t left = i < a.size() ? a[i] : 0;
    const std::uint64_t right = i < b.size() ? b[i] : 0;
    if (left != right) return left <=> right;
  }
  return std::strong_ordering::equal;
}

bool is_newer_program_version(std::string_view candidate, std::string_view current) {
  auto a = parse_program_version(candidate);
  auto b = parse_program_version(current);
  return a && b && compare_program_versions(*a, *b) == std::strong_ordering::greater;
}

}  // namespace quorvel::net
