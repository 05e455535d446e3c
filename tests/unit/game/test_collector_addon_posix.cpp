// The collector addon's install where the file system has symbolic links: a link planted in the
// addon's, the staging or the backup folder's place is never followed, and an AddOns folder that
// links to one nobody can write into is named.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "game/collector_addon.hpp"
#include "support/collector_addon_fixture.hpp"

namespace quorvel::game {
namespace {

using namespace test::collector;
using test::write_file;

TEST(KilledInstall, OnlyAMissingAddonWithABackupFolderIsPutBack) {
  const struct {
    std::string name;
    std::function<void(AddonWorld&)> arrange;  // after the previous addon is installed
    bool addon_is_link = false;
  } cases[] = {
      // Killed after the second rename: the new addon stays, the next install removes the backup.
      {"addon and backup", [](AddonWorld& t) { write_file(t.backup / "QuorvelCollector.toc", "## Version: 1.1\n"); }},
      {"a link in the addon's place",
       [](AddonWorld& t) {
         fs::rename(t.addon, t.backup);
         fs::create_directory_symlink(t.temp / "nowhere", t.addon);
       },
       true},
      {"a file under the backup name",
       [](AddonWorld& t) {
         fs::remove_all(t.addon);
         write_file(t.backup, "## Version: 1.1\n");
       }},
      {"a link under the backup name",
       [](AddonWorld& t) {
         fs::rename(t.addon, t.temp / "elsewhere");
         fs::create_directory_symlink(t.temp / "elsewhere", t.backup);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddonWorld t;
    t.install_previous();
    c.arrange(t);
    const auto addon_before = fs::symlink_status(t.addon).type();
    const auto backup_before = fs::symlink_status(t.backup).type();
    restore_collector_backup(t.addon, platform::system_files());
    EXPECT_EQ(fs::symlink_status(t.addon).type(), addon_before);
    EXPECT_EQ(fs::symlink_status(t.backup).type(), backup_before);
    if (c.addon_is_link) {
      EXPECT_EQ(fs::read_symlink(t.addon), t.temp / "nowhere");
    }
  }
}

// The staging folder is ours alone: whatever a link planted under its name points to is never
// written into or removed; the link goes as a link and the install writes into a folder of its own.
TEST_F(CollectorAddon, ALinkPlantedAtTheStagingFolderIsNeverFollowed) {
  const fs::path outside = temp / "outside";
  const struct {
    const char* name;
    fs::path target;
    bool folder;
  } cases[] = {
      {"a folder", outside / "folder", true},
      {"a file", outside / "file.lua", false},
      {"nothing", outside / "missing", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(outside);
    write_file(outside / "folder" / "QuorvelCollector.lua", "mine");
    write_file(outside / "file.lua", "mine too");
    const Tree outside_before = tree_of(outside);
    install_previous();
    c.folder ? fs::create_directory_symlink(c.target, staging) : fs::create_symlink(c.target, staging);

    auto result = install_addon(links);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_of(addon), kRelease);
    EXPECT_FALSE(fs::is_symlink(addon));
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
    EXPECT_EQ(tree_of(outside), outside_before);
    EXPECT_FALSE(fs::exists(outside / "missing"));
  }
}

TEST_F(CollectorAddon, AnAddOnsFolderThatIsUnwritableIsNamed) {
  fs::remove_all(root / "Interface");
  fs::create_directories(root / "WTF");
  // A folder in which even the superuser cannot create anything.
  fs::create_directories(root / "Interface");
  fs::create_directory_symlink("/proc/self/fdinfo", addons);
  auto unwritable = install_addon(links);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), "The addon could not be installed (no write access to AddOns)");
  EXPECT_EQ(addon_write_access_error(std::make_error_code(std::errc::read_only_file_system)),
            "The addon could not be installed (no write access to AddOns)");
}

}  // namespace
}  // namespace quorvel::game
