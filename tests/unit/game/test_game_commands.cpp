// The game-folder commands, the folder dialog and the save path of an account.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "collection/json.hpp"
#include "game/game_commands.hpp"
#include "game/game_folder.hpp"
#include "support/faulty_files.hpp"
#include "support/game_install.hpp"
#include "support/game_commands_fixture.hpp"
#include "support/scratch.hpp"
#include "support/test_context.hpp"

namespace quorvel::game {
namespace {

namespace fs = std::filesystem;
using test::BrowseGameFolder;
using test::FlavorLayout;
using test::GameCommands;
using test::paths_of;
using test::Picked;
using test::make_flavor;
using test::read_file;
using test::TempFolder;
using test::write_build_info;
using test::write_file;

// Each input refused in SetGameRootRefusesWhatIsNotAGameFolder must give this same text, so a
// relative path, a missing folder and malformed UTF-8 are not told apart.
const std::string kNotAGameFolder = "That folder does not hold the game's WTF or Interface folder";

// --- saved_variables_path ------------------------------------------------------------------------

TEST(SavedVariablesPath, RefusesNamesThatLeaveTheAccountsFolder) {
  // Names with an embedded NUL need the explicit length: built from the plain literal, "a\0b"
  // would stop at the NUL and become "a", and the case would go untested. Backslashes and colons
  // must be refused whatever platform the test runs on.
  const std::vector<std::string> refused{"", ".", "..", "a/b", "a\\b", "C:", ":x", std::string("a\0b", 3),
                                         std::string("\0", 1), "/", "..\\.."};
  for (const auto& account : refused) {
    auto path = saved_variables_path("/games/_forever_", account);
    ASSERT_FALSE(path) << account;
    EXPECT_EQ(path.error(), "Select a valid account directory");
  }
}

// --- set_game_root -------------------------------------------------------------------------------

TEST_F(GameCommands, SetGameRootSavesTheTrimmedFolderBeforeUsingIt) {
  const auto folder = make_flavor(temp / "install", "_forever_", "wowf");
  // The three bytes at the end are U+2003, an em space in UTF-8, so the trimming has to know
  // Unicode white space and not just ASCII blanks and line ends.
  auto saved = set_game_root(context, " \t" + folder.string() + "\r\n\xE2\x80\x83");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, folder.string());
  EXPECT_EQ(read_file(data / "game-folder.txt"), folder.string());  // no line end
  EXPECT_EQ(GameRootOverride::get(), folder);
  EXPECT_EQ(game_folder(environment(), platform::system_files()), folder.string());
  // Nothing but the file is left in the app data folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
}

TEST_F(GameCommands, SetGameRootAcceptsAFolderWithOnlyInterfaceAndReplacesTheFile) {
  const auto one = make_flavor(temp / "a", "_forever_", "wowf");
  const auto two = temp / "b" / "custom";
  // An Interface folder is enough without WTF. Because the first call below leaves a
  // game-folder.txt behind, the second has to replace an existing file; text kept or appended
  // would fail the comparison.
  fs::create_directories(two / "Interface");
  ASSERT_TRUE(set_game_root(context, one.string()));
  ASSERT_TRUE(set_game_root(context, two.string()));
  EXPECT_EQ(read_file(data / "game-folder.txt"), two.string());
  EXPECT_EQ(GameRootOverride::get(), two);
}

TEST_F(GameCommands, SetGameRootWithoutFlavorInfoResolvesToItsParentsFirstFlavour) {
  write_build_info(temp / "install", "Product|Version\nwowt|1.60.1\n");
  const auto trial = make_flavor(temp / "install", "_trial_", "wowt");
  // This folder passes the WTF check and can be saved, but it was not built by make_flavor. The
  // resolver therefore answers with its sibling _trial_, so the saved choice and the folder in use
  // may differ.
  const auto chosen = temp / "install" / "_mine_";
  fs::create_directories(chosen / "WTF");
  ASSERT_TRUE(set_game_root(context, chosen.string()));
  EXPECT_EQ(game_folder(environment(), platform::system_files()), trial.string());
}

TEST_F(GameCommands, SetGameRootRefusesWhatIsNotAGameFolder) {
  const auto empty = temp / "empty";
  fs::create_directories(empty);
  const auto with_files = temp / "files";
  // Plain files under both expected names show that the names merely existing is not enough; one
  // of them must be a folder.
  write_file(with_files / "WTF", "not a folder");
  write_file(with_files / "Interface", "not a folder");
  write_file(temp / "plain-file", "x");
  // With the working directory moved to "rel", the relative inputs do reach a folder holding WTF.
  // Their refusal thus comes from being relative, not from being missing.
  fs::create_directories(temp / "rel" / "WoW" / "_forever_" / "WTF");

  // The override is static state that outlives a single call, so the test compares with its
  // earlier value instead of assuming it is unset.
  const auto before = GameRootOverride::get();
  const auto cwd = fs::current_path();
  fs::current_path(temp / "rel");
  const std::vector<std::string> refused{
      "",
      "   ",
      "WoW/_forever_",    // relative, though it exists from here
      "./WoW/_forever_",
      empty.string(),
      with_files.string(),
      (temp / "plain-file").string(),
      (temp / "missing").string(),
      "\xFF/not-utf8",
  };
  for (const auto& path : refused) {
    auto saved = set_game_root(context, path);
    ASSERT_FALSE(saved) << path;
    EXPECT_EQ(saved.error(), kNotAGameFolder) << path;
  }
  fs::current_path(cwd);
  // A refusal comes before the app data folder is created, so a bad path leaves nothing on disk.
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(GameRootOverride::get(), before);
}

TEST_F(GameCommands, SetGameRootPassesTheAppDataMessagesOn) {
  const auto folder = make_flavor(temp / "install", "_forever_", "wowf");
  const auto before = GameRootOverride::get();

  context.set_data_folder(std::nullopt);
  auto saved = set_game_root(context, folder.string());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "App data folder is unavailable");

  // A plain file stands where the parent folder would have to be, so creating "data" below it
  // fails whatever rights the user has.
  write_file(temp / "blocker", "x");
  context.set_data_folder(temp / "blocker" / "data");
  saved = set_game_root(context, folder.string());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "App data folder could not be created");
  EXPECT_EQ(GameRootOverride::get(), before);
}

TEST_F(GameCommands, AFailedSaveLeavesTheChosenFolderAsItWas) {
  const auto kept = make_flavor(temp / "a", "_forever_", "wowf");
  ASSERT_TRUE(set_game_root(context, kept.string()));

  const auto other_data = temp / "other-data";
  // A folder with something in it occupies the name of the save file. A file cannot take its
  // place, so the save fails although the app data folder itself is usable.
  fs::create_directories(other_data / "game-folder.txt" / "occupied");
  context.set_data_folder(other_data);
  const auto refused = make_flavor(temp / "b", "_forever_", "wowf");
  auto saved = set_game_root(context, refused.string());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "The folder could not be saved");
  // The override still holds the earlier choice, which shows that it changes after a successful
  // save and not before.
  EXPECT_EQ(GameRootOverride::get(), kept);
  EXPECT_EQ(game_folder(environment(), platform::system_files()), kept.string());
  EXPECT_EQ(std::distance(fs::directory_iterator(other_data), fs::directory_iterator()), 1);  // no temporary left
}

TEST_F(GameCommands, AWriteThatBreaksOffSavesNothing) {
  const auto kept = make_flavor(temp / "a", "_forever_", "wowf");
  ASSERT_TRUE(set_game_root(context, kept.string()));
  const auto refused = make_flavor(temp / "b", "_forever_", "wowf");
  for (bool flush : {false, true}) {
    // A new object for each pass keeps the faults apart: the first pass breaks a write, the second
    // nothing but the flush.
    test::FaultyFiles faulty;
    flush ? faulty.fail_flushes() : faulty.fail_writes_after(4);
    context.files = &faulty;
    auto saved = set_game_root(context, refused.string());
    // The context holds a plain pointer to this pass's local object. It must be reset before the
    // object dies, and before the assertion below, which can leave the test early.
    context.files = &platform::system_files();
    ASSERT_FALSE(saved) << flush;
    EXPECT_EQ(saved.error(), "The folder could not be saved");
    EXPECT_EQ(read_file(data / "game-folder.txt"), kept.string());
    EXPECT_EQ(GameRootOverride::get(), kept);
    // The one entry is the earlier game-folder.txt; a partly written temporary would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
  }
}

// --- game_folder ---------------------------------------------------------------------------------

TEST_F(GameCommands, GameFolderPassesTheResolverMessageOn) {
  context.environment.set("QUORVEL_GAME_ROOT", "");
  const auto folder = make_flavor(temp / "install", "_forever_", "wowf");
  // Saving succeeds even now, as the variable matters when the root is resolved, where it comes
  // ahead of the chosen folder.
  ASSERT_TRUE(set_game_root(context, folder.string()));  // a chosen folder does not help
  auto text = game_folder(environment(), platform::system_files());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "QUORVEL_GAME_ROOT does not point at a game directory");
}

// --- game_folders --------------------------------------------------------------------------------

TEST_F(GameCommands, GameFoldersListsTheChosenInstallFirst) {
  make_flavor(first, "_forever_", "wowf");
  make_flavor(second, "_forever_", "wowf");
  const auto elsewhere = temp / "elsewhere";
  write_build_info(elsewhere, "Product|Version\nwowt|1.60.0\n");
  const auto chosen = make_flavor(elsewhere, "_trial_", "wowt");
  make_flavor(elsewhere, "_forever_", "wowf");

  const std::vector<fs::path> defaults{first, second};
  // The whole install around the chosen folder moves to the front, not the chosen folder itself:
  // _forever_ precedes the chosen _trial_, though it was made later and the build info does not
  // name it.
  EXPECT_EQ(paths_of(game_folders_from(chosen, defaults, platform::system_files())),
            (std::vector<std::string>{(elsewhere / "_forever_").string(), chosen.string(),
                                      (first / "_forever_").string(), (second / "_forever_").string()}));
  // Inside the first default, that install is listed once, then the second one.
  EXPECT_EQ(paths_of(game_folders_from(first / "_forever_", defaults, platform::system_files())),
            (std::vector<std::string>{(first / "_forever_").string(), (second / "_forever_").string()}));
  EXPECT_EQ(paths_of(game_folders_from(std::nullopt, defaults, platform::system_files())),
            (std::vector<std::string>{(first / "_forever_").string(), (second / "_forever_").string()}));
}

TEST_F(GameCommands, GameFoldersWithNothingInstalledIsAnEmptyArray) {
  EXPECT_EQ(game_folders(environment(), platform::system_files()), "[]");
  EXPECT_EQ(game_folders_from(std::nullopt, {}, platform::system_files()), "[]");
  // The parent of "/" is "/" again in std::filesystem, so looking beside the chosen folder must
  // cope with a path that has nothing above it.
  EXPECT_EQ(game_folders_from(fs::path("/"), {temp / "missing"}, platform::system_files()), "[]");
}

// --- the folder dialog ---------------------------------------------------------------------------

TEST(WaitForFolderPick, GivesTheAnswerOrTheClosedMessage) {
  std::promise<std::optional<fs::path>> chosen;
  chosen.set_value(fs::path("/games"));
  auto answer = wait_for_folder_pick(chosen.get_future());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::optional<fs::path>("/games"));

  std::promise<std::optional<fs::path>> cancelled;
  // Cancelling is a successful answer with an empty optional inside, which callers must keep apart
  // from the error case below.
  cancelled.set_value(std::nullopt);
  answer = wait_for_folder_pick(cancelled.get_future());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::optional<fs::path>());

  FolderPickReceiver receiver;
  {
    // Destroying a promise that was never given a value stores a broken_promise error in the
    // shared state. The receiver outlives this block, so the wait meets that error and must turn
    // it into a message instead of throwing.
    std::promise<std::optional<fs::path>> dropped;
    receiver = dropped.get_future();
  }
  answer = wait_for_folder_pick(std::move(receiver));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The folder window closed unexpectedly");
}

TEST_F(BrowseGameFolder, CancelOrAnEmptyAnswerIsNull) {
  context.answer_with(test::TestContext::DialogAnswer::cancel);
  EXPECT_EQ(browse(), Picked());
  // An empty path counts as no choice, so callers get the same null as for a cancel and never an
  // empty folder name.
  context.answer_with(test::TestContext::DialogAnswer::choose, fs::path());
  EXPECT_EQ(browse(), Picked());
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(BrowseGameFolder, ADialogThatGoesAwayIsAnError) {
  // This is the dropped promise of WaitForFolderPick seen through the whole command: the same
  // message must come out, not the null of a cancel.
  context.answer_with(test::TestContext::DialogAnswer::go_away);
  auto answer = browse();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The folder window closed unexpectedly");
}

}  // namespace
}  // namespace quorvel::game
