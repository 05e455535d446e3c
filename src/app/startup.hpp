#pragma once
// What start-up does before the tray exists: what writes cut short in an earlier run left behind is
// removed (before the window), and the game folder chosen in an earlier run becomes the
// process-wide game-root override (in the setup step). Every failure here is silent.

#include <filesystem>
#include <optional>

#include "net/command_context.hpp"

namespace quorvel::app {

// Removes the new files that a kill left unrenamed beside the sign-in key, the saved folders, the
// combat-log parts and `program` (the file an update installs over); the files they were meant to
// replace stay. Only before any command runs, in the one copy of the program: a write in progress
// would lose its file.
void remove_interrupted_writes(const net::CommandContext& context, const std::optional<std::filesystem::path>& program);

// Stores game::saved_game_folder() as the game-root override; returns what it stored.
std::optional<std::filesystem::path> load_game_root_override(const net::CommandContext& context);

}  // namespace quorvel::app
