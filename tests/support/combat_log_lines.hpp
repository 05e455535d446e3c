#pragma once
// Combat-log lines for the splitter's tests: the units of the fixtures, placeholders for them, the
// log's header line and a line of the player hitting the gnoll.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::test {

// The units of the fixtures and the pseudonyms the tests give them, so that expected lines read
// plainly.
inline constexpr std::string_view kMe = "Player-1234-0ABCDEF1";
inline constexpr std::string_view kBob = "Player-1234-0FEDCBA9";
inline constexpr std::string_view kGnoll = "Creature-0-4372-0-12-1234-00001A2B3C";
inline constexpr std::string_view kWolf = "Pet-0-4372-0-12-165189-0100ABCDEF";

// Replaces the placeholders ME, BOB, GNOLL and WOLF of a fixture line with the units' GUIDs.
inline std::string with_units(std::string text) {
  const std::pair<std::string_view, std::string_view> kUnits[] = {
      {"<ME>", kMe}, {"<BOB>", kBob}, {"<GNOLL>", kGnoll}, {"<WOLF>", kWolf}};
  for (const auto& [mark, guid] : kUnits) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), guid);
    }
  }
  return text;
}

inline const std::string kOwnHit = R"(SPELL_DAMAGE,<ME>,"Aly-Realm",0x511,0x0,<GNOLL>,"Gnoll-Brute",0xa48,0x0)";
inline const std::string kStamp = "4/12 21:15:03.123  ";
inline const std::string kHeader = kStamp + "COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,1.15.2,PROJECT_ID,2";

// A line of the player hitting the gnoll; `tail` makes lines differ.
inline std::string own_line(std::string_view tail = "133") { return kStamp + with_units(kOwnHit) + "," + std::string(tail); }

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace quorvel::test
