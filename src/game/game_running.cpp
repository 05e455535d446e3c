#include "game/game_running.hpp"

#include <algorithm>
#include <array>


namespace quorvel::game {

namespace {

constexpr std::array<std::string_view, 3> kGameImageNames = {"wowb.exe", "wow.exe", "wowt.exe"};

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool is_game_image_name(std::string_view name) {
  return std::any_of(kGameImageNames.begin(), kGameImageNames.end(),
                     [&](std::string_view game) { return equals_ignoring_ascii_case(name, game); });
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
