#pragma once
// Version numbers under the two rules the program meets, which disagree on purpose, so every name
// here says whose rule it is:
// - the collector addon's: the parts as the makers write them; when one list is a prefix of the
//   other, the shorter is lower ("1.2" < "1.2.0");
// - the program's own updates: the parts as numbers with a missing part counting as 0
//   ("0.17" == "0.17.0"), so that a release named either way is never installed over itself.
// Both compare part by part as numbers ("1.10" > "1.9", "01" == "1"). Pure: compiled into the fuzz
// targets as it is.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::net {

using VersionParts = std::vector<std::uint64_t>;

// --- the collector addon's rule ------------------------------------------------------------------

// The numbers of a text made of "."-separated unsigned 64-bit decimal parts (each may start with
// one "+"); nullopt otherwise. Callers also require 1 to 4 parts: see addon_version_number.
std::optional<VersionParts> parse_version_parts(std::string_view text);

// An addon version: parse_version_parts limited to 1 to 4 parts.
std::optional<VersionParts> addon_version_number(std::string_view text);

// Part by part from the left; when one is a prefix of the other the shorter is lower (1.2 < 1.2.0).
bool addon_version_lower(const VersionParts& a, const VersionParts& b);

// --- the program's own rule ----------------------------------------------------------------------

// A program version: one to eight dot-separated parts of decimal digits, each at most 18 digits long
// ("0.17", "0.17.0", "1.2.3.4"). Nothing else is a version: no sign, no space, no suffix.
std::optional<VersionParts> parse_program_version(std::string_view text);

// Part by part as numbers, a missing part counting as 0: "0.17" == "0.17.0" < "0.17.1" < "0.18".
std::strong_ordering compare_program_versions(const VersionParts& a, const VersionParts& b);

// True only when both are program versions and `candidate` is strictly greater than `current`.
bool is_newer_program_version(std::string_view candidate, std::string_view current);

}  // namespace quorvel::net
