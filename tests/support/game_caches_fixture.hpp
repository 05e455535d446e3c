#pragma once
// What the game cache reader's tests share: a game folder in a fresh temporary folder, and record
// and update caches of one build to put in it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "collection/bytes.hpp"
#include "collection/updates.hpp"
#include "collection/wdb.hpp"
#include "game/caches.hpp"
#include "support/scratch.hpp"
#include "support/wdb_writer.hpp"

namespace quorvel::test {

inline constexpr std::uint32_t kBuild = 64321;
inline const char* const kNoCacheFolder = "The game has no cache folder yet; play a little first";
inline const char* const kNoRecordCache = "No quest, creature, or object cache found yet";

inline collection::ByteString record_cache(const std::string& kind, std::uint32_t build = kBuild) {
  WdbFilePlan plan;
  plan.magic = wdb_magic(kind);
  plan.build = build;
  if (kind == "creature") {
    CreaturePlan creature;
    creature.names[0] = "Defias Thug";
    plan.records = {{38, write_creature_record(creature), {}}};
  }
  return write_wdb_file(plan);
}

inline collection::ByteString update_cache_file(std::uint32_t build = kBuild) {
  UpdateCachePlan plan;
  plan.build = build;
  plan.entries = {{0xABCD, 3, 1, bytes_of("row"), {}, "XFTH"}, {0xABCD, 4, 7, bytes_of("skipped"), {}, "XFTH"}};
  return write_update_cache_file(plan);
}

// A game folder in a fresh temporary directory, removed afterwards.
class GameCaches : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    root_ = std::filesystem::temp_directory_path() / ("quorvel-caches-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path wdb(const std::string& locale) const { return root_ / "Cache" / "WDB" / locale; }
  std::filesystem::path adb(const std::string& locale) const { return root_ / "Cache" / "ADB" / locale; }

  static void write(const std::filesystem::path& file, const collection::ByteString& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
  }

  // A file of `size` bytes that takes no room on disk: reading it whole would take far too long.
  static void write_sparse(const std::filesystem::path& file, const collection::ByteString& start, std::uintmax_t size) {
    write(file, start);
    set_file_size(file, size);
  }

  static std::vector<std::string> kinds(const std::vector<game::GameCacheFile>& files) {
    std::vector<std::string> out;
    for (const game::GameCacheFile& file : files) out.push_back(file.kind);
    return out;
  }

  std::filesystem::path root_;
};

}  // namespace quorvel::test
