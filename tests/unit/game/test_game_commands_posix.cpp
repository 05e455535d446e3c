// The game-folder commands where paths are POSIX ones: byte names that are not UTF-8, symbolic
// links, and the default install folders inside a Wine prefix.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collection/json.hpp"
#include "game/game_commands.hpp"
#include "game/game_folder.hpp"
#include "support/game_commands_fixture.hpp"
#include "support/game_install.hpp"
#include "support/scratch.hpp"
#include "support/test_context.hpp"

namespace quorvel::game {
namespace {

namespace fs = std::filesystem;
using test::BrowseGameFolder;
using test::GameCommands;
using test::make_flavor;
using test::paths_of;
using test::Picked;
using test::write_build_info;

TEST(SavedVariablesPath, BuildsThePathOfAcceptedNames) {
  const std::vector<std::string> accepted{"...", "ACCOUNT.1", "my account", "J\xC3\xB6rg", "12345#1", " "};
  for (const auto& account : accepted) {
    auto path = saved_variables_path("/games/_forever_", account);
    ASSERT_TRUE(path) << account;
    EXPECT_EQ(*path, fs::path("/games/_forever_/WTF/Account") / account / "SavedVariables/QuorvelCollector.lua");
  }
  EXPECT_FALSE(fs::exists("/games/_forever_"));
}

TEST_F(GameCommands, GameFolderGivesTheRootAsText) {
  const auto plain = temp / "plain\xFF";
  fs::create_directories(plain);
  context.environment.set("QUORVEL_GAME_ROOT", plain.string());
  EXPECT_EQ(game_folder(environment(), platform::system_files()), (temp / "plain").string() + "\xEF\xBF\xBD");
}

TEST_F(GameCommands, GameFoldersComparesInstallsByComponentsAndRowsByText) {
  make_flavor(first, "_forever_", "wowf");
  // The same folder spelt with a doubled separator counts as listed already.
  const fs::path doubled = (temp / "prefix" / "drive_c").string() + "//Program Files (x86)/World of Warcraft";
  EXPECT_EQ(paths_of(game_folders_from(std::nullopt, {first, doubled}, platform::system_files())),
            (std::vector<std::string>{(first / "_forever_").string()}));
  // A link to it is another path, and its rows have other texts: they stay.
  const auto link = temp / "link";
  fs::create_directory_symlink(first, link);
  EXPECT_EQ(paths_of(game_folders_from(std::nullopt, {first, link}, platform::system_files())),
            (std::vector<std::string>{(first / "_forever_").string(), (link / "_forever_").string()}));
  // A chosen folder whose parent is the first default, given again as a default, is one candidate.
  EXPECT_EQ(paths_of(game_folders_from(first / "anything", {first, first}, platform::system_files())),
            (std::vector<std::string>{(first / "_forever_").string()}));
}

TEST_F(GameCommands, GameFoldersFollowsTheChoiceOfSetGameRoot) {
  write_build_info(first, "Product|Version\nwowf|1.60.7\n");
  make_flavor(first, "_forever_", "wowf");
  const auto mine = make_flavor(temp / "mine", "_forever_", "wowf");
  ASSERT_TRUE(set_game_root(context, mine.string()));
  EXPECT_EQ(game_folders(environment(), platform::system_files()), "[{\"path\":" + collection::Json(mine.string()).dump() +
                                ",\"product\":\"wowf\",\"version\":\"\",\"label\":\"WoW Forever\"},{\"path\":" +
                                collection::Json((first / "_forever_").string()).dump() +
                                ",\"product\":\"wowf\",\"version\":\"1.60.7\",\"label\":\"WoW Forever \xC2\xB7 1.60.7\"}]");
}

TEST_F(BrowseGameFolder, AChosenFolderComesBackAsTextUntestedAndUnsaved) {
  const auto before = GameRootOverride::get();
  context.answer_with(test::TestContext::DialogAnswer::choose, temp / "not-a-game\xFF");
  EXPECT_EQ(browse(), Picked((temp / "not-a-game").string() + "\xEF\xBF\xBD"));
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(GameRootOverride::get(), before);

  const auto requests = context.folder_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "Choose your game folder");
  EXPECT_EQ(requests[0].parent_window, "main");
}

TEST_F(BrowseGameFolder, StartsBesideTheRootElseInAnExistingDefault) {
  context.answer_with(test::TestContext::DialogAnswer::cancel);
  const auto root = make_flavor(temp / "games", "_forever_", "wowf");
  {
    context.environment.set("QUORVEL_GAME_ROOT", root.string());
    ASSERT_TRUE(browse());
  }
  {
    // No root: the first default install folder that exists, tested in order.
    context.environment.set("QUORVEL_GAME_ROOT", (temp / "missing").string());
    ASSERT_TRUE(browse());
    fs::create_directories(second);
    ASSERT_TRUE(browse());
    fs::create_directories(first);
    ASSERT_TRUE(browse());
  }
  {
    context.environment.set("QUORVEL_GAME_ROOT", "/");  // a root without a parent
    ASSERT_TRUE(browse());
  }
  const auto requests = context.folder_requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].start_folder, temp / "games");
  EXPECT_EQ(requests[1].start_folder, std::nullopt);
  EXPECT_EQ(requests[2].start_folder, second);
  EXPECT_EQ(requests[3].start_folder, first);
  EXPECT_EQ(requests[4].start_folder, first);
}

}  // namespace
}  // namespace quorvel::game
