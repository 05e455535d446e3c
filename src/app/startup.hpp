#pragma once
// The part of the setup step that runs before the tray exists: the game folder chosen in an
// earlier run becomes the process-wide game-root override. Every failure here is silent.

#include <filesystem>
#include <optional>

#include "platform/app_handle.hpp"

namespace quorvel::app {

// The trimmed text of `game-folder.txt` in the app data folder (created when missing), when it
// names an existing directory; nullopt for every failure on the way.
std::optional<std::filesystem::path> saved_game_folder(const platform::AppHandle& app);

// Stores saved_game_folder() as the game-root override; returns what it stored.
std::optional<std::filesystem::path> load_game_root_override(const platform::AppHandle& app);

}  // namespace quorvel::app
