// Finding flavour folders and resolving the game root where paths are POSIX ones: named pipes,
// symbolic links, folders a user cannot read, byte names that are not UTF-8, and the default
// install folders inside a Wine prefix.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game/game_folder.hpp"
#include "platform/environment.hpp"
#include "support/faulty_files.hpp"
#include "support/game_folder_fixture.hpp"
#include "support/game_install.hpp"
#include "support/scratch.hpp"

namespace quorvel::game {
namespace {

namespace fs = std::filesystem;
using test::FlavorLayout;
using test::kDot;
using test::make_flavor;
using test::ResolveRoot;
using test::TempFolder;
using test::write_build_info;
using test::write_file;


// Checks the flavour readers, the listing and the root resolver against file objects that a POSIX
// system allows. Reads from pipes run under a time limit, since opening a pipe that has no writer
// would otherwise block for good. The listing tests show that an entry which cannot be read costs
// only its own row, and that names are turned into valid text for display while the resolved root
// keeps its bytes. The last test sets up an environment of its own and goes through the public
// resolver.
TEST(BuildInfoFile, APipeAHugeFileOrABrokenReadGivesNoVersions) {
  using namespace std::chrono_literals;
  TempFolder install;
  test::make_named_pipe(install / ".build.info");
  // Filled beforehand, so that an empty result can only come from the call having finished and
  // assigned it.
  FlavorVersions versions{{"x", "y"}};
  EXPECT_TRUE(test::ends_within(5s, install / ".build.info", [&] { versions = read_build_info(install.path(), platform::system_files()); }));
  EXPECT_TRUE(versions.empty());
  fs::remove(install / ".build.info");

  std::string huge = "Product|Version\nwowf|1.60.7\n";
  // One byte over the limit. The padding is line feeds, so the text would still parse to the same
  // version and only its size can be the reason for refusal.
  huge.resize(kMaxInstallInfoBytes + 1, '\n');
  write_build_info(install.path(), huge);
  EXPECT_TRUE(read_build_info(install.path(), platform::system_files()).empty());
  // The limit itself is still allowed.
  huge.resize(kMaxInstallInfoBytes);
  write_build_info(install.path(), huge);
  EXPECT_EQ(read_build_info(install.path(), platform::system_files()), (FlavorVersions{{"wowf", "1.60.7"}}));

  test::FaultyFiles faulty;
  // The file on disk is the good one just read, so only the failing read explains the empty
  // result; the ten bytes that did arrive are not parsed.
  faulty.fail_reads_after(10);
  EXPECT_TRUE(read_build_info(install.path(), faulty).empty());
}

TEST(FlavorInfoFile, APipeGivesNoProductAndIsNeverWaitedOn) {
  TempFolder folder;
  test::make_named_pipe(folder / ".flavor.info");
  // Starts with a value, so nullopt below proves that the call returned and assigned it.
  std::optional<std::string> product = "x";
  EXPECT_TRUE(test::ends_within(std::chrono::seconds(5), folder / ".flavor.info",
                                [&] { product = read_flavor_info(folder.path(), platform::system_files()); }));
  EXPECT_EQ(product, std::nullopt);
}

TEST(ListFlavors, LinksAreFollowed) {
  TempFolder install;
  TempFolder elsewhere;
  make_flavor(elsewhere.path(), "real", "wowf", FlavorLayout{false, false});
  fs::create_directories(elsewhere / "interface-target");
  // The only subfolder the flavour has is itself a link, so links must be followed at both levels
  // for the row to appear.
  fs::create_directory_symlink(elsewhere / "interface-target", elsewhere / "real" / "Interface");
  fs::create_directory_symlink(elsewhere / "real", install / "_forever_");
  auto rows = list_flavors(install.path(), platform::system_files());
  ASSERT_EQ(rows.size(), 1u);
  // The row names the link inside the install, not the folder it points to.
  EXPECT_EQ(rows[0].path, (install / "_forever_").string());
}

TEST(ListFlavors, EntriesThatCannotBeReadAreSkipped) {
  TempFolder install;
  make_flavor(install.path(), "_forever_", "wowf");
  fs::create_symlink("_loop_", install / "_loop_");                // ELOOP for everyone, root included
  fs::create_symlink(install / "missing", install / "_dangling_");
  const auto looped = make_flavor(install.path(), "_looped_info_", "wowf");
  fs::remove(looped / ".flavor.info");
  // The information file is a link to itself here, so the folder opens but reading its product
  // fails.
  fs::create_symlink(".flavor.info", looped / ".flavor.info");
  const auto locked = make_flavor(install.path(), "_locked_", "wowf");
  fs::permissions(locked, fs::perms::none);
  // Permission bits do not stop root, so the test asks whether the file can be read and expects
  // two rows in that case, one otherwise. "_forever_" sorts before "_locked_" either way.
  const bool locked_readable = ::access((locked / ".flavor.info").c_str(), R_OK) == 0;  // root reads anyway

  auto rows = list_flavors(install.path(), platform::system_files());
  ASSERT_EQ(rows.size(), locked_readable ? 2u : 1u);
  EXPECT_EQ(rows[0].path, (install / "_forever_").string());
}

TEST(ListFlavors, FolderNamesThatAreNotUtf8ShowReplacementCharacters) {
  TempFolder install;
  write_build_info(install.path(), "Product|Version\nwowt|1.60.0\n");
  make_flavor(install.path(), "_bad\xFF_", "wowt");
  auto rows = list_flavors(install.path(), platform::system_files());
  ASSERT_EQ(rows.size(), 1u);
  // \xEF\xBF\xBD is U+FFFD, put in the place of the byte \xFF. The row's path is text for display
  // and no longer names the folder on disk.
  EXPECT_EQ(rows[0].path, install.path().string() + "/_bad\xEF\xBF\xBD_");
  EXPECT_EQ(rows[0].label, "_bad\xEF\xBF\xBD_" + kDot + "1.60.0");
}

TEST_F(ResolveRoot, TheRootIsTheFolderEvenWhenItsNameIsNotUtf8) {
  make_flavor(first, "_forever\xFE_", "wowf");
  auto root = resolve_game_root_from(std::nullopt, defaults, platform::system_files());
  ASSERT_TRUE(root);
  // The resolver must return the original bytes: a root built from the row's text would hold the
  // replacement character and point at nothing.
  EXPECT_EQ(*root, first / "_forever\xFE_");
  EXPECT_TRUE(fs::is_directory(*root));
}

// The public resolver over the environment: QUORVEL_GAME_ROOT, then the Wine prefix's folders.
TEST_F(ResolveRoot, EnvironmentVariableDecidesAlone) {
  platform::Environment environment;
  environment.set("WINEPREFIX", temp.path().string());
  // A default that works is in place, so each error below shows that a bad value is not passed
  // over in favour of the Wine prefix.
  make_flavor(temp / "drive_c" / "Program Files (x86)" / "World of Warcraft", "_forever_", "wowf");

  const auto plain = temp / "plain";
  fs::create_directories(plain);
  write_file(temp / "file", "x");
  struct Case {
    // nullopt leaves the variable unset, which is not the same as an empty value: unset falls back
    // to the defaults, empty is an error.
    std::optional<std::string> value;
    std::expected<fs::path, std::string> root;
  };
  const std::string message = "QUORVEL_GAME_ROOT does not point at a game directory";
  // A plain folder with no flavour in or beside it is accepted as it stands, while a file, a
  // missing path or a leading space gives the message.
  const std::vector<Case> cases{
      {plain.string(), plain},
      {std::string(" ").append(plain.string()), std::unexpected(message)},  // not trimmed
      {"", std::unexpected(message)},
      {(temp / "file").string(), std::unexpected(message)},
      {(temp / "missing").string(), std::unexpected(message)},
      {std::nullopt, temp / "drive_c" / "Program Files (x86)" / "World of Warcraft" / "_forever_"},
  };
  for (const auto& c : cases) {
    environment.set("QUORVEL_GAME_ROOT", c.value);
    EXPECT_EQ(resolve_game_root(environment, platform::system_files()), c.root) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace quorvel::game
