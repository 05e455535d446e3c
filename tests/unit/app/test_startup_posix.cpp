// Start-up where the system has named pipes and file-size limits: a pipe in place of the saved
// game folder is never waited on, and the writes that a killed process left behind (a forked child
// whose disk fills under it) go at the next start.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/startup.hpp"
#include "game/game_folder.hpp"
#include "game/progress_addon.hpp"
#include "net/app_data.hpp"
#include "platform/self_exe.hpp"
#include "service/combat_log_parts.hpp"
#include "support/child_process.hpp"
#include "support/scratch.hpp"
#include "support/test_context.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

TEST(SavedGameFolder, APipeInItsPlaceIsPassedOverWithoutAWait) {
  using namespace std::chrono_literals;
  test::TempFolder temp;
  const fs::path file = temp / "data" / "game-folder.txt";
  test::make_named_pipe(file);
  test::TestContext app;
  app.set_data_folder(temp / "data");
  std::optional<fs::path> loaded = temp.path();
  EXPECT_TRUE(test::ends_within(5s, file, [&] { loaded = load_game_root_override(app); }));
  EXPECT_FALSE(loaded.has_value());
}

// ---- Leftovers of interrupted writes ----

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The name in `folder` that is not among `known`, when there is exactly one.
fs::path the_new_name(const fs::path& folder, const std::set<std::string>& known) {
  std::vector<std::string> added;
  for (const std::string& name : names_in(folder)) {
    if (!known.contains(name)) added.push_back(name);
  }
  EXPECT_EQ(added.size(), 1u) << folder;
  return added.empty() ? fs::path() : folder / added.front();
}

TEST(InterruptedWrites, WhatKilledWritesLeftGoesAtTheNextStartAndWhatTheyWouldHaveReplacedStays) {
  test::TempFolder temp;
  test::TestContext app;
  app.set_data_folder(temp / "data");
  const fs::path program = temp / "bin" / "quorvel-uploader";
  auto key = net::upload_key_path(app);
  ASSERT_TRUE(key) << key.error();
  const std::string old_key(64, 'a');
  test::write_file(*key, old_key);
  test::write_file(program, "old program");
  // Files of the player's own, one of them close to a leftover's name.
  test::write_file(temp / "data" / "notes.txt", "mine");
  test::write_file(temp / "data" / ".upload-key.bak", "mine");
  const std::set<std::string> data_files = {"upload-key", "notes.txt", ".upload-key.bak"};

  // A sign-in killed while it wrote the new key: the disk has room for 40 of its 64 bytes, and the
  // write past them ends the process.
  auto signing_in = test::run_with_file_limit(40, true, [&] {
    auto written = net::write_private_file(*key, std::string(64, 'b'), platform::system_files());
    return written ? std::string("written") : written.error();
  });
  EXPECT_TRUE(signing_in.killed);
  const fs::path half_key = the_new_name(temp / "data", data_files);
  EXPECT_EQ(test::read_file(half_key), std::string(40, 'b'));
  // Private from its creation, before a single byte of the key was in it.
  EXPECT_EQ(fs::status(half_key).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);

  // An update killed while it wrote the new program beside the old one.
  auto installing = test::run_with_file_limit(100000, true, [&] {
    const std::vector<std::uint8_t> package(std::size_t{1} << 20, 0x7F);
    const std::error_code error = platform::replace_program_file(program, package);
    return error ? error.message() : std::string("installed");
  });
  EXPECT_TRUE(installing.killed);
  EXPECT_EQ(fs::file_size(the_new_name(temp / "bin", {"quorvel-uploader"})), 100000u);

  // The other files of the app data folder, each with a new file that never got to its rename.
  for (const std::string_view name : {game::kGameFolderFileName, game::kProgressFolderFileName,
                                      service::kCombatLogSpillName}) {
    fs::path created;
    auto file = platform::system_files().create_beside(temp / "data" / std::string(name),
                                                      platform::FileAccess::kOwnerOnly, created);
    ASSERT_TRUE(file) << name;
    EXPECT_FALSE(platform::write_all(**file, "half")) << name;
  }
  EXPECT_EQ(names_in(temp / "data").size(), data_files.size() + 4);

  // The next start.
  remove_interrupted_writes(app, program);
  EXPECT_EQ(names_in(temp / "data"), data_files);
  EXPECT_EQ(test::read_file(*key), old_key);
  EXPECT_EQ(names_in(temp / "bin"), std::set<std::string>{"quorvel-uploader"});
  EXPECT_EQ(test::read_file(program), "old program");

  // Without a program file to look beside, the app data folder is still cleared.
  test::write_file(half_key, "b");
  remove_interrupted_writes(app, std::nullopt);
  EXPECT_EQ(names_in(temp / "data"), data_files);
}

}  // namespace
}  // namespace quorvel::app
