#pragma once
// What start-up does around the window, the same for every entry point (the program on each system
// and the headless host): what writes cut short in an earlier run left behind is removed (before
// the window), and in the setup step the game folder chosen in an earlier run becomes the
// process-wide game-root override and an addon install cut short in its swap is put back, before
// the tray. Every failure here is silent.

#include <filesystem>
#include <optional>

#include "app/command.hpp"
#include "net/command_context.hpp"

namespace quorvel::app {

// Start-up's step before the window exists, and so before any command can write:
// remove_interrupted_writes over the app data folder and, where an update replaces the program's
// file (the context's updater says so; without an updater there is none), beside that file.
void start_before_window(const net::CommandContext& context);

// The setup step up to the tray: load_game_root_override, then the collector addon's backup is
// put back where an install killed in the middle of its swap left only the backup, so that the
// game finds the addon again even before the page asks about it.
void setup_before_tray(const net::CommandContext& context);

// Removes the new files that a kill left unrenamed beside the sign-in key, the saved folders, the
// combat-log parts and `program` (the file an update installs over); the files they were meant to
// replace stay. Only before any command runs, in the one copy of the program: a write in progress
// would lose its file.
void remove_interrupted_writes(const net::CommandContext& context, const std::optional<std::filesystem::path>& program);

// Stores game::saved_game_folder() as the game-root override; returns what it stored.
std::optional<std::filesystem::path> load_game_root_override(const net::CommandContext& context);

}  // namespace quorvel::app
