// The game-running test against real child processes named like the game and like near-misses,
// seen through a folder laid out like /proc.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/game_running.hpp"
#include "platform/processes.hpp"
#include "platform/system_folder.hpp"
#include "support/fake_process.hpp"
#include "support/scratch.hpp"

namespace quorvel::game {
namespace {

namespace fs = std::filesystem;
using test::FakeProcess;
using test::TempFolder;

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
  EXPECT_TRUE(is_game_running([] { return platform::running_image_names(platform::system_folder()); }));

  const auto names = platform::running_image_names_in(proc_view(temp, {&game}));
  EXPECT_EQ(names, (std::vector<std::string>{"Wow.exe", "Wow.exe"}));  // comm and argv[0]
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

}  // namespace
}  // namespace quorvel::game
