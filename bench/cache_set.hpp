#pragma once
// Generated game caches for the benchmarks: deterministic content that looks like the game's, laid
// out exactly like the game's files, and the set that one game folder typically gives.

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "collection/updates.hpp"
#include "collection/wdb.hpp"
#include "support/wdb_writer.hpp"

namespace quorvel::bench {

using quorvel::collection::ByteString;
using quorvel::collection::ByteView;
using namespace quorvel::test;

// Deterministic content that looks like the game's: words from a small vocabulary, numbers that
// mostly stay small.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  std::uint32_t below(std::uint32_t limit) { return static_cast<std::uint32_t>(random_() % limit); }

  std::string words(std::uint32_t lowest, std::uint32_t highest) {
    static const std::array<const char*, 32> kWords{
        "Defias", "Kobold", "Murloc", "Gnoll", "Elite", "Forest", "the", "of", "Scout", "Captain", "Ancient",
        "Stormwind", "Westfall", "Bandit", "Vein", "Chest", "Copper", "Shadow", "Guard", "Mage", "Priest",
        "Lord", "Hunter", "Wolf", "Spider", "Bring", "me", "claws", "and", "return", "slain", "Marshal"};
    std::string out;
    const std::uint32_t count = lowest + below(highest - lowest + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (i > 0) out += ' ';
      out += kWords[below(kWords.size())];
    }
    return out;
  }

  float scale() { return 0.5F + static_cast<float>(below(16)) / 8.0F; }

 private:
  std::mt19937 random_;
};

// Record caches grow record by record until the next one would pass `target` bytes.
inline ByteString creature_cache(std::size_t target) {
  Generator g(1);
  WdbFilePlan plan;
  plan.magic = wdb_magic("creature");
  std::size_t size = 24 + 8;
  for (std::uint32_t id = 1; id <= quorvel::collection::kMaxRecordCacheRecords; ++id) {
    CreaturePlan creature;
    creature.names[0] = g.words(1, 4);
    if (g.below(3) == 0) creature.names[1] = g.words(1, 3);
    if (g.below(2) == 0) creature.title = g.words(1, 3);
    creature.cursor = g.below(4) == 0 ? "Interact" : "";
    creature.type = static_cast<std::uint8_t>(g.below(12));
    creature.family = static_cast<std::uint8_t>(g.below(50));
    for (std::uint32_t k = 1 + g.below(4); k > 0; --k) creature.displays.push_back({1000 + g.below(90000), g.scale(), 1.0F});
    for (std::uint32_t k = g.below(3); k > 0; --k) creature.quest_items.push_back(2000 + g.below(200000));
    creature.gap = 72;
    ByteString data = write_creature_record(creature);
    if (size + 8 + data.size() > target) break;
    size += 8 + data.size();
    plan.records.push_back({id, std::move(data), {}});
  }
  return write_wdb_file(plan);
}

inline ByteString quest_cache(std::size_t target) {
  Generator g(2);
  WdbFilePlan plan;
  plan.magic = wdb_magic("quest");
  std::size_t size = 24 + 8;
  for (std::uint32_t id = 1;; ++id) {
    QuestPlan quest;
    quest.id = id;
    quest.level = static_cast<std::int32_t>(1 + g.below(80));
    quest.min_level = quest.level - 5;
    quest.money = static_cast<std::int32_t>(g.below(50000));
    quest.xp_multiplier = g.scale();
    quest.rewards[0] = {g.below(3) == 0 ? 2000 + g.below(200000) : 0, 1};
    quest.choices[0] = {g.below(2) == 0 ? 2000 + g.below(200000) : 0, 1};
    quest.reputation[0] = {static_cast<std::int32_t>(g.below(1200)), 5, 0};
    for (std::uint32_t k = g.below(4); k > 0; --k) {
      quest.objectives.push_back({100000 + g.below(500000), g.below(20), 0, static_cast<std::int32_t>(g.below(200000)),
                                  1 + g.below(15), g.words(1, 5)});
    }
    quest.texts = {g.words(2, 5), g.words(5, 20), g.words(20, 60), g.words(1, 2), g.words(5, 15),
                   g.words(1, 3),  g.words(5, 15), g.words(1, 3),  g.words(5, 20)};
    ByteString data = write_quest_record(quest);
    if (size + 8 + data.size() > target) break;
    size += 8 + data.size();
    plan.records.push_back({id, std::move(data), {}});
  }
  return write_wdb_file(plan);
}

inline ByteString gameobject_cache(std::size_t target) {
  Generator g(3);
  WdbFilePlan plan;
  plan.magic = wdb_magic("gameobject");
  std::size_t size = 24 + 8;
  for (std::uint32_t id = 1;; ++id) {
    GameObjectPlan object{g.below(50), 1000 + g.below(60000), {g.words(1, 3), "", "", ""}};
    ByteString data = write_gameobject_record(object);
    // The game keeps a few dozen bytes of fields after the names.
    data.resize(data.size() + 60 + g.below(40), 0);
    if (size + 8 + data.size() > target) break;
    size += 8 + data.size();
    plan.records.push_back({id, std::move(data), {}});
  }
  return write_wdb_file(plan);
}

// An update cache of table rows: small integers, floats and short texts; some rows removed
// (status 2), some of other statuses or the skipped table, and some keys written twice.
inline ByteString update_cache(std::size_t target) {
  Generator g(4);
  UpdateCachePlan plan;
  std::size_t size = 44;
  constexpr std::array<std::uint32_t, 6> kTables{0x0C1F2A11, 0x2A2B51B3, 0x5C2D1A70, 0x8D3E4F12, 0xDF2F53CF, 0xF1E2D3C4};
  for (std::size_t n = 0; n < quorvel::collection::kMaxUpdateEntries; ++n) {
    UpdateEntryPlan entry;
    entry.table = kTables[g.below(kTables.size())];
    entry.id = 1 + g.below(300000);
    const std::uint32_t kind = g.below(20);
    entry.status = kind == 0 ? 2 : kind == 1 ? 3 : 1;
    for (std::uint32_t fields = 12 + g.below(48); fields > 0; --fields) {
      if (g.below(5) == 0) {
        const std::string text = g.words(1, 3);
        entry.data.insert(entry.data.end(), text.begin(), text.end());
        entry.data.push_back(0);
      } else {
        append_u32(entry.data, g.below(8) == 0 ? g.below(4000000000U) : g.below(1000));
      }
    }
    if (size + 32 + entry.data.size() > target) break;
    size += 32 + entry.data.size();
    plan.entries.push_back(std::move(entry));
  }
  return write_update_cache_file(plan);
}

// A compacted update cache of about `target` bytes: the file it comes from is larger, since
// compacting drops skipped rows, repeated keys and the data of removed rows.
inline ByteString compact_updates_of_size(std::size_t target) {
  const ByteString first = *quorvel::collection::compact_update_cache(update_cache(target));
  const double scale = static_cast<double>(target) / static_cast<double>(first.size());
  return *quorvel::collection::compact_update_cache(update_cache(static_cast<std::size_t>(static_cast<double>(target) * scale)));
}

// The set that one game folder typically gives.
struct RealisticSet {
  ByteString quest = quest_cache(1200000);
  ByteString creature = creature_cache(500000);
  ByteString gameobject = gameobject_cache(300000);
  ByteString updates = compact_updates_of_size(5000000);

  std::vector<std::pair<std::string, ByteView>> pairs() const {
    return {{"quest", quest}, {"creature", creature}, {"gameobject", gameobject}, {"updates", updates}};
  }
  std::size_t bytes() const { return quest.size() + creature.size() + gameobject.size() + updates.size(); }
};

inline const RealisticSet& realistic_set() {
  static const RealisticSet set;
  return set;
}

}  // namespace quorvel::bench
