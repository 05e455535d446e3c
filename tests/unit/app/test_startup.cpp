#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "net/updater.hpp"
#include "game/game_folder.hpp"
#include "game/progress_addon.hpp"
#include "net/app_data.hpp"
#include "platform/self_exe.hpp"
#include "service/combat_log_parts.hpp"
#include "support/faulty_files.hpp"
#include "support/scratch.hpp"
#include "support/test_context.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

// A context whose app data folder is `dir`, over the given files.
struct FolderApp : test::TestContext {
  explicit FolderApp(std::optional<fs::path> dir, platform::Files& with = platform::system_files()) {
    set_data_folder(std::move(dir));
    files = &with;
  }
};

class SavedGameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quorvel-startup-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "game" / "_forever_");
    data_ = root_ / "appdata" / "net.quorvel.uploader";
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& bytes) {
    fs::create_directories(data_);
    std::ofstream(data_ / "game-folder.txt", std::ios::binary) << bytes;
  }

  fs::path root_;
  fs::path data_;
};

TEST_F(SavedGameFolder, TakesTheTrimmedTextWhenItNamesAFolder) {
  const std::string game = (root_ / "game" / "_forever_").string();
  struct Case {
    std::string file;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {game, game},
      {game + "\n", game},
      {"  " + game + " \r\n", game},
      {"\xE2\x80\x83" + game + "\xC2\xA0", game},  // Unicode white space (em space, no-break space)
      {(root_ / "game").string(), root_ / "game"},  // a folder without the game still counts here
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {(root_ / "missing").string(), std::nullopt},
      {"\xFF\xFE" + game, std::nullopt},  // not UTF-8
  };
  for (const Case& c : cases) {
    write(c.file);
    FolderApp app(data_);
    auto before = game::GameRootOverride::get();
    auto folder = load_game_root_override(app);
    EXPECT_EQ(folder, c.expected) << c.file;
    // Stored as the override; a failure leaves the override as it was.
    EXPECT_EQ(game::GameRootOverride::get(), c.expected ? c.expected : before) << c.file;
  }
}

TEST_F(SavedGameFolder, AFileInPlaceOfAFolderIsNoOverride) {
  std::ofstream(root_ / "a-file") << "x";
  write((root_ / "a-file").string());
  FolderApp app(data_);
  EXPECT_FALSE(load_game_root_override(app).has_value());
}

// Whatever sits in the file's place, start-up passes over it: no exception, no wait.
TEST_F(SavedGameFolder, SomethingOtherThanAFileInItsPlaceIsPassedOver) {
  const fs::path file = data_ / "game-folder.txt";
  fs::create_directories(file / "inside");
  FolderApp app(data_);
  EXPECT_FALSE(load_game_root_override(app).has_value());

  fs::remove_all(file);
  write((root_ / "game").string() + std::string(game::kMaxGameFolderFileBytes, ' '));
  EXPECT_FALSE(load_game_root_override(app).has_value());
}

TEST_F(SavedGameFolder, AFileThatCannotBeReadIsPassedOver) {
  write((root_ / "game").string());
  test::FaultyFiles faulty;
  faulty.fail_reads_after(4);
  FolderApp app(data_);
  EXPECT_FALSE(load_game_root_override(FolderApp(data_, faulty)).has_value());
  EXPECT_EQ(load_game_root_override(app), root_ / "game");
}

TEST_F(SavedGameFolder, FirstStartCreatesTheAppDataFolderAndFindsNothing) {
  FolderApp app(data_);
  EXPECT_FALSE(game::saved_game_folder(app).has_value());
  EXPECT_TRUE(fs::is_directory(data_));
}

TEST_F(SavedGameFolder, AnAppDataFolderThatCannotBeMadeIsSilent) {
  std::ofstream(root_ / "blocker") << "x";
  FolderApp blocked(root_ / "blocker" / "net.quorvel.uploader");
  EXPECT_FALSE(game::saved_game_folder(blocked).has_value());
  FolderApp unnamed(std::nullopt);
  EXPECT_FALSE(game::saved_game_folder(unnamed).has_value());
}

// ---- The steps every entry point runs ----

// Before the window: the leftovers beside the app data files go, and beside the program file only
// where an update replaces that file.
TEST(StartUp, BeforeTheWindowTheLeftoversOfKilledWritesGo) {
  test::TempFolder temp;
  const fs::path program = temp / "bin" / "quorvel-uploader";
  test::write_file(program, "program");
  struct Case {
    const char* what;
    std::optional<platform::UpdatePackageKind> updates;  // none: no updater
    bool program_leftover_goes;
  };
  const Case cases[] = {
      {"no updater", std::nullopt, false},
      {"an update replaces the program file", platform::UpdatePackageKind::kProgramFile, true},
      {"an update is an installer", platform::UpdatePackageKind::kInstaller, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestContext app;
    app.set_data_folder(temp / "data");
    net::Updater updater;
    updater.install_target = program;
    if (c.updates) {
      updater.package_kind = *c.updates;
      app.updater = updater;
    }
    test::write_file(temp / "data" / "upload-key", "key");
    test::write_file(temp / "data" / ".upload-key.A1b2C3", "half a key");
    test::write_file(temp / "bin" / ".quorvel-uploader.Z9y8X7", "half a program");
    start_before_window(app);
    EXPECT_FALSE(fs::exists(temp / "data" / ".upload-key.A1b2C3"));
    EXPECT_EQ(test::read_file(temp / "data" / "upload-key"), "key");
    EXPECT_EQ(fs::exists(temp / "bin" / ".quorvel-uploader.Z9y8X7"), !c.program_leftover_goes);
    EXPECT_EQ(test::read_file(program), "program");
  }
}

// The setup step: the saved game folder becomes the override, and then, in that folder, the
// collector addon's backup that an install killed in its swap left alone is put back.
TEST(StartUp, TheSetupStepTakesTheSavedFolderAndPutsTheAddonBackupBack) {
  test::TempFolder temp;
  const fs::path root = temp / "game" / "_forever_";
  const fs::path addons = root / "Interface" / "AddOns";
  test::write_file(addons / "QuorvelCollector.quorvel-old" / "QuorvelCollector.toc", "## Version: 1.2.0\n");
  test::write_file(temp / "data" / "game-folder.txt", root.string());
  test::TestContext app;
  app.set_data_folder(temp / "data");
  setup_before_tray(app);
  EXPECT_EQ(game::GameRootOverride::get(), root);
  EXPECT_FALSE(fs::exists(addons / "QuorvelCollector.quorvel-old"));
  EXPECT_EQ(test::read_file(addons / "QuorvelCollector" / "QuorvelCollector.toc"), "## Version: 1.2.0\n");
}

}  // namespace
}  // namespace quorvel::app
