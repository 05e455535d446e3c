/*
 * Fabricates the game's cache files with the writers of wdb_writer.hpp, lays them out under the
 * world's folder and runs the status and upload commands on them. SetUp signs in and points
 * QUORVEL_GAME_ROOT at a game folder that holds no cache until a test puts one there. Status and
 * upload both go through world_.context, so they work on the same folder, and the requests the
 * service received show whether an upload went out.
 */
#pragma once
// A game folder of real caches and a signed-in world of the stand-in service, for the tests of the
// game-cache upload.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "app/status_commands.hpp"
#include "collection/json.hpp"
#include "collection/wdb.hpp"
#include "service/cache_upload.hpp"
#include "support/scratch.hpp"
#include "support/service_world.hpp"
#include "support/wdb_writer.hpp"

namespace quorvel::test {

constexpr std::uint32_t kBuild = 64321;

// Three records with ids 1 to 3 whose texts or display ids differ by id. Any kind but quest and
// creature gets game-object bodies, so a further kind needs its own branch here even if wdb_magic
// knows it.
inline collection::ByteString record_cache(const std::string& kind, std::uint32_t build) {
  WdbFilePlan plan;
  plan.magic = wdb_magic(kind);
  plan.build = build;
  for (std::uint32_t id = 1; id <= 3; ++id) {
    collection::ByteString data;
    if (kind == "quest") {
      QuestPlan quest;
      quest.id = id;
      quest.texts[0] = "Bring me claws " + std::to_string(id);
      data = write_quest_record(quest);
    } else if (kind == "creature") {
      CreaturePlan creature;
      creature.names[0] = "Defias Thug " + std::to_string(id);
      data = write_creature_record(creature);
    } else {
      data = write_gameobject_record({3, 1000 + id, {"Copper Vein", "", "", ""}});
    }
    plan.records.push_back({id, std::move(data), {}});
  }
  return write_wdb_file(plan);
}

inline collection::ByteString update_cache(std::uint32_t build) {
  UpdateCachePlan plan;
  plan.build = build;
  // Table 0xABCD, id 3, status 1; the empty declared length makes the writer store the real one, 3
  // for "row".
  plan.entries = {{0xABCD, 3, 1, bytes_of("row"), {}, "XFTH"}};
  return write_update_cache_file(plan);
}

class UploadGameCache : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.sign_in();
    root_ = world_.dir / "game" / "_forever_";
    std::filesystem::create_directories(root_);
    world_.context.environment.set("QUORVEL_GAME_ROOT", root_.string());
  }

  std::filesystem::path wdb() const { return root_ / "Cache" / "WDB" / "enUS"; }
  // The string is built from the iterator pair, so the zero bytes that fill these files do not cut
  // it short.
  void put(const std::filesystem::path& file, const collection::ByteString& bytes) {
    write_file(file, std::string(bytes.begin(), bytes.end()));
  }
  void put_record_cache(const std::string& kind, std::uint32_t build = kBuild) {
    put(wdb() / (kind + "cache.wdb"), record_cache(kind, build));
  }
  // Every cache the game keeps: three record caches and the update cache of their build.
  void put_every_cache() {
    for (const char* kind : {"quest", "creature", "gameobject"}) put_record_cache(kind);
    put(root_ / "Cache" / "ADB" / "enUS" / "DBCache.bin", update_cache(kBuild));
  }

  // The fingerprint the cache status shows now.
  std::string status_digest() {
    // A failed status is reported without ending the test, and the empty string stands in for the
    // digest.
    auto status = app::game_cache_status(world_.context);
    EXPECT_TRUE(status) << status.error();
    return status ? collection::Json::parse(*status)["sha256"].get<std::string>() : std::string();
  }

  std::expected<std::string, std::string> upload() { return service::upload_game_cache(world_.context); }
  std::size_t uploads_seen() const { return world_.service.requests_to("/v1/caches").size(); }

  ServiceWorld world_;
  std::filesystem::path root_;
};

}  // namespace quorvel::test
