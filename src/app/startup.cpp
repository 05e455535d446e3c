#include "app/startup.hpp"

#include "game/game_folder.hpp"

namespace quorvel::app {

std::optional<std::filesystem::path> load_game_root_override(const platform::AppHandle& app, platform::Files& files) {
  auto folder = game::saved_game_folder(app, files);
  // A broken override lock leaves the override as it is.
  if (folder) game::GameRootOverride::set(*folder);
  return folder;
}

}  // namespace quorvel::app
