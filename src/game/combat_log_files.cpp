/*
 * Judges by spelling alone, without touching the disk, whether a text counts as a log name, and
 * joins such a name to a root folder.
 */
#include "game/combat_log_files.hpp"

#include <algorithm>

namespace quorvel::game {

bool is_combat_log_name(std::string_view name) {
  if (name.size() < kCombatLogPrefix.size() + kCombatLogSuffix.size()) return false;
  if (!name.starts_with(kCombatLogPrefix) || !name.ends_with(kCombatLogSuffix)) return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

// Joins the name unchecked, so run is_combat_log_name on it first.
std::filesystem::path combat_log_path(const std::filesystem::path& root, std::string_view name) {
  return root / "Logs" / name;
}

}  // namespace quorvel::game
