// The combat-log upload where files can be links and named pipes and the game's process can be
// a real one: only a regular file is read, a link is followed to one, and a process named like the
// game in the system's list holds the log back.

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/processes.hpp"
#include "platform/system_folder.hpp"
#include "support/combat_log_writer.hpp"
#include "support/fake_process.hpp"
#include "support/scratch.hpp"
#include "support/upload_combat_log_fixture.hpp"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;
using namespace combat_log_test;
using test::CombatLogWriter;
using test::TempFolder;

TEST_F(UploadCombatLog, ALinkIsFollowedToARegularFileOnly) {
  const std::string unreadable = "This combat log could not be read";
  fs::remove(root_ / "Logs" / kName);
  fs::create_symlink("/dev/zero", root_ / "Logs" / kName);
  EXPECT_EQ(upload().error(), unreadable);
  fs::remove(root_ / "Logs" / kName);

  test::make_named_pipe(root_ / "Logs" / kName);
  std::expected<std::string, std::string> piped;
  EXPECT_TRUE(test::ends_within(5s, root_ / "Logs" / kName, [&] { piped = upload(); }));
  EXPECT_EQ(piped.error(), unreadable);
  fs::remove(root_ / "Logs" / kName);

  // A link to a log is followed, as the game's own files are.
  const std::string log = CombatLogWriter().text(20 * 1024);
  test::write_file(world_.dir / "elsewhere.txt", log);
  fs::create_symlink(world_.dir / "elsewhere.txt", root_ / "Logs" / kName);
  EXPECT_TRUE(upload());
  EXPECT_EQ(parts_seen().size(), 1u);
}

TEST_F(UploadCombatLog, ARealProcessNamedLikeTheGameHoldsTheLogBack) {
  put_log(CombatLogWriter().text(20 * 1024));
  const TempFolder bin;
  world_.context.running_images = [] { return platform::running_image_names(platform::system_folder()); };
  const test::FakeProcess game(bin.path(), "WowT.exe");
  EXPECT_EQ(upload().error(), "The game is running; combat logs go when it closes");
  EXPECT_TRUE(parts_seen().empty());
}

}  // namespace
}  // namespace quorvel::service
