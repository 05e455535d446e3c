// The game cache reader where the system has symbolic links and named pipes: linked folders are
// followed, a pipe is never waited on, and a link that leads nowhere is skipped.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "game/caches.hpp"
#include "support/cache_tests.hpp"
#include "support/faulty_files.hpp"
#include "support/game_caches_fixture.hpp"
#include "support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::game::load_game_caches;
using namespace quorvel::test;

TEST_F(GameCaches, LinkedFoldersAreFollowed) {
  write(root_ / "elsewhere" / "questcache.wdb", record_cache("quest"));
  fs::create_directories(root_ / "Cache" / "WDB");
  fs::create_directory_symlink(root_ / "elsewhere", wdb("enUS"));
  auto found = load_game_caches(root_, quorvel::platform::system_files());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(kinds(*found), std::vector<std::string>{"quest"});
}

TEST_F(GameCaches, ANamedPipeOrABrokenReadIsNotReadable) {
  using namespace std::chrono_literals;
  write(wdb("enUS") / "creaturecache.wdb", record_cache("creature"));
  make_named_pipe(wdb("enUS") / "questcache.wdb");
  std::string error;
  EXPECT_TRUE(ends_within(5s, wdb("enUS") / "questcache.wdb", [&] { error = error_of(load_game_caches(root_, quorvel::platform::system_files())); }));
  EXPECT_EQ(error, "questcache.wdb is not readable");

  fs::remove(wdb("enUS") / "questcache.wdb");
  FaultyFiles faulty;
  faulty.fail_reads_after(20);
  EXPECT_EQ(error_of(load_game_caches(root_, faulty)), "creaturecache.wdb is not readable");
  // A broken update cache is only left out.
  write(root_ / "Cache" / "ADB" / "enUS" / "DBCache.bin", update_cache_file());
  FaultyFiles after_records;
  after_records.fail_reads_after(record_cache("creature").size() + 8);
  auto found = load_game_caches(root_, after_records);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(kinds(*found), std::vector<std::string>{"creature"});
  EXPECT_EQ(kinds(load_game_caches(root_, quorvel::platform::system_files()).value()), (std::vector<std::string>{"creature", "updates"}));
}

TEST_F(GameCaches, ARecordCacheThatCannotBeOpenedIsSkipped) {
  write(wdb("enUS") / "creaturecache.wdb", record_cache("creature"));
  // A link to nothing, and a link to itself, which no number of steps resolves.
  for (const fs::path& target : {root_ / "nowhere", fs::path("questcache.wdb")}) {
    fs::remove(wdb("enUS") / "questcache.wdb");
    fs::create_symlink(target, wdb("enUS") / "questcache.wdb");
    auto found = load_game_caches(root_, quorvel::platform::system_files());
    ASSERT_TRUE(found) << target << ": " << found.error();
    EXPECT_EQ(kinds(*found), std::vector<std::string>{"creature"}) << target;
  }

  fs::remove(wdb("enUS") / "creaturecache.wdb");
  EXPECT_EQ(error_of(load_game_caches(root_, quorvel::platform::system_files())), kNoRecordCache);
}

}  // namespace
