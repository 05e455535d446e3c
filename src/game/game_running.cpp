#include "game/game_running.hpp"

#include <algorithm>
#include <array>

#include "collection/ascii.hpp"

namespace quorvel::game {

namespace {

constexpr std::array<std::string_view, 3> kGameImageNames = {"wowb.exe", "wow.exe", "wowt.exe"};

}  // namespace

bool is_game_image_name(std::string_view name) {
  return std::any_of(kGameImageNames.begin(), kGameImageNames.end(),
                     [&](std::string_view game) { return collection::equals_ignoring_ascii_case(name, game); });
}

bool any_game_image(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& name) { return is_game_image_name(name); });
}

bool is_game_running(const net::ImageLister& running_images) {
  // Callers only hold back while the game runs, so a scan that fails in any way means "not running".
  try {
    return any_game_image(running_images());
  } catch (...) {
    return false;
  }
}

}  // namespace quorvel::game
