#pragma once
// The part of the setup step that runs before the tray exists: the game folder chosen in an
// earlier run becomes the process-wide game-root override. Every failure here is silent.

#include <filesystem>
#include <optional>

#include "platform/app_handle.hpp"
#include "platform/file.hpp"

namespace quorvel::app {

// Stores game::saved_game_folder() as the game-root override; returns what it stored.
std::optional<std::filesystem::path> load_game_root_override(const platform::AppHandle& app,
                                                             platform::Files& files = platform::system_files());

}  // namespace quorvel::app
