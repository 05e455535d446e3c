#pragma once
// Writes the game's cache files in their exact byte layouts from a plain description, so that
// tests, benchmarks and fuzz seeds never need real game files.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection/bytes.hpp"

namespace quorvel::test {

using collection::ByteString;

ByteString bytes_of(std::string_view text);
void append_u32(ByteString& out, std::uint32_t value);
void append_f32(ByteString& out, float value);
void put_u32(ByteString& out, std::size_t offset, std::uint32_t value);
// Writes `width` bits of `value` from bit `first_bit`, counted most significant bit first from
// the byte at `offset`.
void put_bits(ByteString& out, std::size_t offset, std::size_t first_bit, std::size_t width, std::uint32_t value);

// ---- Record cache container ----

struct WdbRecordPlan {
  std::uint32_t id = 0;
  ByteString data;
  // Written instead of data.size() when set.
  std::optional<std::uint32_t> declared_length;
};

struct WdbFilePlan {
  // The four magic bytes as stored ("BOGW", "BOMW", "TSQW", "CPNW", "TXGP").
  std::string magic = "TSQW";
  std::uint32_t build = 64321;
  // As read; stored reversed.
  std::string locale = "enUS";
  std::uint32_t version = 9;
  std::vector<WdbRecordPlan> records;
  // The id 0, length 0 entry that ends the table.
  bool end_marker = true;
  ByteString trailing;
};

// The stored magic of a kind ("quest" -> "TSQW").
std::string wdb_magic(std::string_view kind);
ByteString write_wdb_file(const WdbFilePlan& plan);

// ---- Game-object records ----

struct GameObjectPlan {
  std::uint32_t type = 0;
  std::uint32_t display = 0;
  std::array<std::string, 4> names;
};
ByteString write_gameobject_record(const GameObjectPlan& plan);

// ---- Creature records ----

struct CreatureDisplayPlan {
  std::uint32_t display = 0;
  float scale = 1.0F;
  float probability = 1.0F;
};

struct CreaturePlan {
  // Name 0, alternative name 0, name 1, ... alternative name 3; nullopt is an absent text.
  std::array<std::optional<std::string>, 8> names;
  std::optional<std::string> title;
  std::optional<std::string> title_alt;
  std::optional<std::string> cursor;
  std::uint8_t type = 0;
  std::uint8_t family = 0;
  std::vector<CreatureDisplayPlan> displays;
  std::vector<std::uint32_t> quest_items;
  // Stored instead of the real counts when set.
  std::optional<std::uint32_t> display_count;
  std::optional<std::uint32_t> quest_item_count;
  // Unread bytes between the quest item count and the title.
  std::size_t gap = 0;
};
ByteString write_creature_record(const CreaturePlan& plan);

// ---- Quest records ----

struct QuestItemSlotPlan {
  std::uint32_t item = 0;
  std::uint32_t amount = 0;
};

struct QuestReputationPlan {
  std::int32_t faction = 0;
  std::int32_t difficulty = 0;
  std::int32_t override_value = 0;
};

struct QuestObjectivePlan {
  std::uint32_t id = 1;
  std::uint32_t type = 0;
  std::uint8_t storage_index = 0;
  std::int32_t object = 0;
  std::uint32_t amount = 0;
  std::string description;
};

struct QuestPlan {
  std::uint32_t id = 1;
  std::int32_t level = 0;
  std::int32_t min_level = 0;
  std::int32_t sort = 0;
  std::int32_t quest_info = 0;
  std::int32_t next_quest = 0;
  std::int32_t xp_difficulty = 0;
  float xp_multiplier = 1.0F;
  std::int32_t money = 0;
  std::int32_t money_difficulty = 0;
  float money_multiplier = 1.0F;
  std::array<QuestItemSlotPlan, 4> rewards{};
  std::array<QuestItemSlotPlan, 6> choices{};
  std::array<QuestReputationPlan, 5> reputation{};
  // Bytes of the fixed part; fields that do not fit in it are left out.
  std::size_t fixed_size = 380;
  std::vector<QuestObjectivePlan> objectives;
  // title, objectiveText, description, area, giverText, giverName, turnInText, turnInName,
  // completion.
  std::array<std::string, 9> texts{"A quest"};
};
ByteString write_quest_record(const QuestPlan& plan);

// ---- Update cache ----

struct UpdateEntryPlan {
  std::uint32_t table = 0;
  std::uint32_t id = 0;
  std::uint8_t status = 1;
  ByteString data;
  std::optional<std::uint32_t> declared_length;
  std::string magic = "XFTH";
};

struct UpdateCachePlan {
  std::uint32_t version = 8;
  std::uint32_t build = 64321;
  std::vector<UpdateEntryPlan> entries;
  ByteString trailing;
};
ByteString write_update_cache_file(const UpdateCachePlan& plan);

}  // namespace quorvel::test
