// The combat-log name rule that the listing and the upload share, and where a named log lies.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "game/combat_log_files.hpp"

namespace quorvel::game {
namespace {

TEST(CombatLogNames, KeepOnlyThePlainLogNames) {
  const std::pair<std::string, bool> cases[] = {
      {"WoWCombatLog-.txt", true},
      {"WoWCombatLog-091226_201455.txt", true},
      {"WoWCombatLog-a.b-c_d.txt", true},
      {"WoWCombatLog.txt", false},
      {"WoWCombatLog-09 12.txt", false},
      {"WoWCombatLog-caf\xC3\xA9.txt", false},
      {"WoWCombatLog-a..b.txt", false},
      {"WoWCombatLog-0912.log", false},
      {"wowcombatlog-0912.txt", false},
      {"XWoWCombatLog-0912.txt", false},
      {"WoWCombatLog-0912.TXT", false},
      {"WoWCombatLog-a\\b.txt", false},
      {"WoWCombatLog-a/b.txt", false},
      {"WoWCombatLog-../x.txt", false},
      {"WoWCombatLog-\n.txt", false},
      {std::string("WoWCombatLog-\0.txt", 18), false},
      // 13 to 16 bytes: the prefix and the suffix would overlap or fall short.
      {"WoWCombatLog-", false},
      {"WoWCombatLog-t", false},
      {"WoWCombatLog-tx", false},
      {"WoWCombatLog-txt", false},
      {"WoWCombatLog.txt", false},
      {"", false},
  };
  for (const auto& [name, kept] : cases) EXPECT_EQ(is_combat_log_name(name), kept) << name;
}

TEST(CombatLogNames, LieInTheLogsFolderOfTheRoot) {
  EXPECT_EQ(combat_log_path("/games/_forever_", "WoWCombatLog-1.txt"),
            std::filesystem::path("/games/_forever_/Logs/WoWCombatLog-1.txt"));
}

}  // namespace
}  // namespace quorvel::game
