#pragma once
// What the game-folder commands' tests share: a context with a Wine prefix of its own, and the
// folder dialog run as the dispatcher runs it.

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "collection/json.hpp"
#include "game/game_commands.hpp"
#include "platform/environment.hpp"
#include "support/scratch.hpp"
#include "support/test_context.hpp"

namespace quorvel::test {

// A Wine prefix of its own, no QUORVEL_GAME_ROOT, and an app data folder.
class GameCommands : public testing::Test {
 protected:
  GameCommands() {
    context.environment.set("WINEPREFIX", (temp / "prefix").string());
    context.set_data_folder(data);
  }

  const platform::Environment& environment() const { return context.environment; }

  TempFolder temp;
  TestContext context{2, 2};
  std::filesystem::path first = temp / "prefix" / "drive_c" / "Program Files (x86)" / "World of Warcraft";
  std::filesystem::path second = temp / "prefix" / "drive_c" / "Program Files" / "World of Warcraft";
  std::filesystem::path data = temp / "data" / "net.quorvel.uploader";
};

// The paths of the rows of a game_folders answer.
inline std::vector<std::string> paths_of(const std::string& json) {
  std::vector<std::string> paths;
  for (const auto& row : collection::Json::parse(json)) paths.push_back(row["path"].get<std::string>());
  return paths;
}

using Picked = std::expected<std::optional<std::string>, std::string>;

class BrowseGameFolder : public GameCommands {
 protected:
  std::expected<std::optional<std::string>, std::string> browse() {
    // As the dispatcher runs it: one task on the async run time.
    std::promise<std::expected<std::optional<std::string>, std::string>> result;
    auto future = result.get_future();
    context.runtime().spawn([&] { result.set_value(game::browse_game_folder(context)); });
    return future.get();
  }
};

}  // namespace quorvel::test
