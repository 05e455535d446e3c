// The game-running test against real child processes named like the game and like near-misses.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/game_running.hpp"
#include "platform/processes.hpp"
#include "support/fake_process.hpp"
#include "support/scratch.hpp"

namespace quorvel::game {
namespace {

namespace fs = std::filesystem;
using test::FakeProcess;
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

// A folder laid out like /proc that shows only the given processes, so that what other programs
// run on this computer cannot change the answer.
fs::path proc_view(const TempFolder& temp, const std::vector<const FakeProcess*>& processes) {
  static int views = 0;
  const auto view = temp / ("proc-" + std::to_string(++views));
  fs::create_directories(view);
  for (const auto* process : processes) {
    const auto pid = std::to_string(process->pid());
    fs::create_directory_symlink(fs::path("/proc") / pid, view / pid);
  }
  fs::create_directories(view / "sys");  // not a process folder
  return view;
}

bool game_among(const fs::path& view) { return any_game_image(platform::running_image_names_in(view)); }

TEST(GameRunning, FindsARealProcessNamedLikeTheGame) {
  TempFolder temp;
  FakeProcess game(temp / "bin", "Wow.exe");
  EXPECT_TRUE(is_game_running([] { return platform::running_image_names(); }));

  const auto names = platform::running_image_names_in(proc_view(temp, {&game}));
  EXPECT_EQ(names, (std::vector<std::string>{"Wow.exe", "Wow.exe"}));  // comm and argv[0]
}

TEST(GameRunning, AListThatCannotBeReadMeansNotRunning) {
  EXPECT_FALSE(is_game_running([]() -> std::vector<std::string> { throw std::runtime_error("no process list"); }));
  EXPECT_FALSE(is_game_running([] { return std::vector<std::string>{}; }));
  EXPECT_TRUE(is_game_running([] { return std::vector<std::string>{"bash", "WOWT.EXE"}; }));
}

TEST(GameRunning, IgnoresNearMisses) {
  TempFolder temp;
  FakeProcess xwow(temp / "bin", "xwow.exe");
  FakeProcess backup(temp / "bin", "wow.exe.bak");
  FakeProcess short_name(temp / "bin", "wow.ex");
  FakeProcess windows_near_miss(temp / "bin", "preloader", "C:\\Games\\World of Warcraft\\xWoWT.exe");
  const auto view = proc_view(temp, {&xwow, &backup, &short_name, &windows_near_miss});
  EXPECT_FALSE(game_among(view));

  FakeProcess game(temp / "bin", "WOWB.EXE");
  EXPECT_TRUE(game_among(proc_view(temp, {&xwow, &backup, &game})));
}

TEST(GameRunning, SeesTheWindowsPathThatWineLeavesInArgv0) {
  TempFolder temp;
  FakeProcess wine(temp / "bin", "wine64-preload", "C:\\Program Files (x86)\\World of Warcraft\\_forever_\\WowT.exe");
  EXPECT_TRUE(game_among(proc_view(temp, {&wine})));
  FakeProcess unix_path(temp / "bin", "loader", "/opt/wow/Wow.exe");
  const auto view = proc_view(temp, {&unix_path});
  EXPECT_TRUE(game_among(view)) << testing::PrintToString(platform::running_image_names_in(view));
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
