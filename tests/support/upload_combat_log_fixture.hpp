#pragma once
// A game folder with a Logs folder and a signed-in world of the stand-in service, for the tests of
// the combat-log upload; and what the splitter makes of a log under the sign-in's pseudonyms.

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collection/combat_log.hpp"
#include "collection/json.hpp"
#include "service/combat_log_upload.hpp"
#include "service/pseudonym.hpp"
#include "support/scratch.hpp"
#include "support/service_world.hpp"

namespace quorvel::service::combat_log_test {

namespace fs = std::filesystem;
using collection::Json;
using test::ReceivedRequest;
using test::ServiceWorld;

inline const std::string kName = "WoWCombatLog-041224_210000.txt";

struct Split {
  collection::CombatLogChunks counts;
  std::vector<std::string> chunks;
};

class UploadCombatLog : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.sign_in();
    root_ = world_.dir / "game" / "_forever_";
    fs::create_directories(root_ / "Logs");
    world_.context.environment.set("QUORVEL_GAME_ROOT", root_.string());
  }

  void put_log(const std::string& text, const std::string& name = kName) {
    test::write_file(root_ / "Logs" / name, text);
  }

  std::expected<std::string, std::string> upload(const CombatLogLimits& limits = {}, const std::string& name = kName) {
    return upload_combat_log(world_.context, name, limits);
  }

  std::vector<ReceivedRequest> parts_seen() const { return world_.service.requests_to("/v1/combat-logs"); }

  // What the splitter makes of the text under this sign-in's pseudonyms.
  Split split(const std::string& text, std::size_t chunk_limit = collection::kMaxCombatLogChunkBytes) const {
    Split out;
    GuidPseudonyms pseudonyms(combat_log_user_key(world_.upload_key));
    std::size_t offset = 0;
    auto result = collection::split_combat_log(
        [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
          const std::size_t count = std::min(buffer.size(), text.size() - offset);
          std::copy_n(text.data() + offset, count, buffer.data());
          offset += count;
          return count;
        },
        [&](std::string_view guid) { return pseudonyms(guid); },
        [&](std::string_view chunk) -> std::expected<void, std::string> {
          out.chunks.emplace_back(chunk);
          return {};
        },
        chunk_limit);
    EXPECT_TRUE(result);
    out.counts = *result;
    if (out.counts.chunks == 0) out.chunks.clear();
    return out;
  }

  static std::string summary(std::uint64_t created, const Split& split, std::size_t parts) {
    return Json{{"created", created},
                {"lines", split.counts.lines_written},
                {"name", kName},
                {"of", split.counts.lines_read},
                {"parts", parts}}
        .dump();
  }

  // Only the sign-in is left in the app data folder: no part outlives its upload.
  void expect_no_parts_left() const {
    for (const auto& entry : fs::directory_iterator(world_.data_dir())) {
      EXPECT_EQ(entry.path().filename(), "upload-key");
    }
  }

  ServiceWorld world_;
  fs::path root_;
};

}  // namespace quorvel::service::combat_log_test
