#pragma once
// Whether the game is running: the save and combat-log commands hold back while it writes.

#include <string>
#include <string_view>
#include <vector>

#include "net/command_context.hpp"

namespace quorvel::game {

// True when the image name is exactly wowb.exe, wow.exe or wowt.exe, ignoring ASCII case.
bool is_game_image_name(std::string_view name);

// True when any of the names is a game image name.
bool any_game_image(const std::vector<std::string>& names);

// True when a game process runs. Never fails: a process list that cannot be read means false.
bool is_game_running(const net::ImageLister& running_images);

}  // namespace quorvel::game
