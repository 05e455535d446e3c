#pragma once
// The game's combat-log files: which names count as one, and where a named log lies. The listing
// and the upload share the name rule, so a name the page was shown is one it can send.

#include <filesystem>
#include <string_view>

namespace quorvel::game {

inline constexpr std::string_view kCombatLogPrefix = "WoWCombatLog-";
inline constexpr std::string_view kCombatLogSuffix = ".txt";

// "WoWCombatLog-" … ".txt" (not overlapping), only ASCII letters, digits, '-', '.' and '_', and no
// "..": a bare file name that can name nothing outside the Logs folder.
bool is_combat_log_name(std::string_view name);

// root/Logs/name.
std::filesystem::path combat_log_path(const std::filesystem::path& root, std::string_view name);

}  // namespace quorvel::game
