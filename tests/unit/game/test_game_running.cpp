// The game-running test: the image names that count as the game, and a list that cannot be read.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/game_running.hpp"
#include "platform/processes.hpp"
#include "support/scratch.hpp"

namespace quorvel::game {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

TEST(GameImageName, MatchesOnlyTheExactNamesInAnyCase) {
  for (const char* name : {"wow.exe", "Wow.exe", "WOW.EXE", "wowb.exe", "WoWB.exe", "wowt.exe", "WOWT.exe"}) {
    EXPECT_TRUE(is_game_image_name(name)) << name;
  }
  for (const char* name : {"xwow.exe", "wow.exe.bak", "wow.ex", "wow", "wowx.exe", " wow.exe", "wow.exe ",
                           "\"wow.exe\"", "wow_exe", "", "Wow-64.exe"}) {
    EXPECT_FALSE(is_game_image_name(name)) << name;
  }
}

bool game_among(const fs::path& view) { return any_game_image(platform::running_image_names_in(view)); }

TEST(GameRunning, AListThatCannotBeReadMeansNotRunning) {
  EXPECT_FALSE(is_game_running([]() -> std::vector<std::string> { throw std::runtime_error("no process list"); }));
  EXPECT_FALSE(is_game_running([] { return std::vector<std::string>{}; }));
  EXPECT_TRUE(is_game_running([] { return std::vector<std::string>{"bash", "WOWT.EXE"}; }));
}

// tasklist's CSV output read as the Windows process list is: a game name counts wherever the text
// holds it, in any letter case, with a quote directly before and after it.
TEST(GameRunning, TasklistOutputHoldsTheGameWhereAQuotedNameStands) {
  const auto row = [](const std::string& image) {
    return "\"" + image + "\",\"4242\",\"Console\",\"1\",\"81,204 K\"\r\n";
  };
  struct Case {
    std::string output;
    bool running;
  };
  const std::vector<Case> cases{
      {row("svchost.exe") + row("WoW.exe"), true},
      {row("WOWB.EXE"), true},
      {row("wowt.exe"), true},
      // A quote left open before the list, and a name in doubled quotes.
      {"INFO: \"x\r\n" + row("WoW.exe"), true},
      {"\"\"wow.exe\"\"", true},
      {"\"x\"wow.exe\"", true},
      {"\"Wow.exe", false},
      {"wow.exe\"", false},
      {row("xwow.exe") + row("wow.exe.bak") + row("wow") + row("wow.exe "), false},
      {"\"wow.exe\xFF\"", false},
      {"\xFF\"wow.exe\"", true},
      {"INFO: No tasks are running which match the specified criteria.\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto names = platform::image_names_in_process_list(c.output);
    EXPECT_EQ(any_game_image(names), c.running) << testing::PrintToString(c.output);
  }
}

TEST(GameRunning, AProcessListThatCannotBeReadMeansNotRunning) {
  TempFolder temp;
  EXPECT_TRUE(platform::running_image_names_in(temp / "missing").empty());
  EXPECT_FALSE(game_among(temp / "missing"));
  // A process folder that has vanished or cannot be read is left out.
  fs::create_directories(temp / "proc" / "123");
  test::write_file(temp / "proc" / "456" / "comm", "Wow.exe\n");
  EXPECT_EQ(platform::running_image_names_in(temp / "proc"), (std::vector<std::string>{"Wow.exe"}));
}

}  // namespace
}  // namespace quorvel::game
