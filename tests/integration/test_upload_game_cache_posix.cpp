// The game-cache upload where the file system has symbolic links: a cache that links to itself
// is left out of what is sent, as one that cannot be opened is.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/status_commands.hpp"
#include "collection/json.hpp"
#include "collection/wdb.hpp"
#include "support/upload_game_cache_fixture.hpp"

namespace {

using quorvel::collection::Json;
using quorvel::test::UploadGameCache;
namespace fs = std::filesystem;

TEST_F(UploadGameCache, ACacheThatLinksToItselfIsSkippedLikeOneThatCannotBeOpened) {
  put_every_cache();
  fs::remove(wdb() / "questcache.wdb");
  fs::create_symlink("questcache.wdb", wdb() / "questcache.wdb");

  const Json status = Json::parse(quorvel::app::game_cache_status(world_.context).value());
  EXPECT_FALSE(status["counts"].contains("quest")) << status;
  EXPECT_EQ(status["counts"].size(), 3u) << status;
  auto result = upload();
  ASSERT_TRUE(result) << result.error();
  const auto seen = world_.service.requests_to("/v1/caches");
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].plaintext);
  auto documents = quorvel::collection::decode_cache_bundle(*seen[0].plaintext);
  ASSERT_TRUE(documents) << documents.error();
  EXPECT_FALSE(documents->contains("quest"));
  EXPECT_EQ(documents->size(), 3u);
  EXPECT_EQ(Json::parse(*result)["sha256"], status["sha256"]);
}

}  // namespace
