#pragma once
// A generated version-4 collector save of nearly 4 MiB: 10,000 realistic encoded rows (target,
// zone and player sections on every row, a loot section with its items on the loot rows, a quest
// section on every tenth row) with an honest hash chain.

#include <libdeflate.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <utility>

#include "collection/json.hpp"
#include "collection/saved_table.hpp"
#include "collection/seal.hpp"

namespace quorvel::bench {

inline std::string encode_v4_row(libdeflate_compressor* compressor, const std::string& json) {
  std::string packed(libdeflate_deflate_compress_bound(compressor, json.size()), '\0');
  packed.resize(libdeflate_deflate_compress(compressor, json.data(), json.size(), packed.data(), packed.size()));
  std::string out(sodium_base64_encoded_len(packed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(packed.data()), packed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// `loot_items` is the number of items on each loot row; the other rows carry no loot section, as
// the collector writes one only when the player loots.
inline std::string generated_v4_save_text(std::size_t rows = 10000, std::size_t loot_items = 7) {
  using collection::Json;
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&state](std::uint64_t below) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % below;
  };
  static const char* kZones[] = {"Elwynn Forest", "Westfall", "Duskwood", "Stranglethorn Vale", "The Barrens"};
  static const char* kReasons[] = {"target", "loot", "vendor", "quest_start", "zone"};

  libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
  std::string base = "5e1f00d2";
  std::string prev = base;
  std::string row_list;
  std::string hash_list;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint64_t npc = 100 + next(30000);
    const std::string guid = "Creature-0-5250-0-" + std::to_string(next(9000)) + "-" + std::to_string(npc) + "-0000" +
                             std::to_string(1000 + next(8999));
    Json row = {
        {"seq", i + 1},
        {"serverTime", 1790000000 + i * 7},
        {"time", "2026-09-12 20:14"},
        {"build", "1.15.7.60000"},
        {"reason", kReasons[next(5)]},
        {"player", {{"uiX", static_cast<double>(next(1000)) / 1000.0},
                    {"uiY", static_cast<double>(next(1000)) / 1000.0},
                    {"uiMapID", 1429u}, {"map", 0u}}},
        {"zone", {{"zone", kZones[next(5)]}, {"subZone", "Goldshire"}, {"inInstance", false}}},
        {"target", {{"guid", guid}, {"name", "Kobold Tunneler " + std::to_string(npc % 97)},
                    {"level", static_cast<std::int64_t>(1 + next(60))}, {"classID", 1u},
                    {"pos", {{"uiX", static_cast<double>(next(1000)) / 1000.0},
                             {"uiY", static_cast<double>(next(1000)) / 1000.0}}}}},
    };
    if (row["reason"] == "loot") {
      Json items = Json::array();
      for (std::size_t k = 0; k < loot_items; ++k) {
        items.push_back({{"id", 1 + next(30000)}, {"n", 1 + next(20)}});
      }
      row["loot"] = {{"source", guid}, {"coins", next(100)}, {"items", items}};
    }
    if (i % 10 == 3) row["quest"] = {{"id", 1 + next(9000)}, {"npc", guid}, {"xp", next(5000)}, {"level", 1 + next(60)}};
    const std::string encoded = encode_v4_row(compressor, row.dump());
    const std::string hash = collection::chain_hash(prev, encoded);
    prev = hash;
    row_list += "\"" + encoded + "\",\n";
    hash_list += "\"" + hash + "\",";
  }
  libdeflate_free_compressor(compressor);
  return "QuorvelDB = {\n[\"version\"]=4,\n[\"build\"]=\"1.15.7.60000\",\n[\"interface\"]=16001,\n"
         "[\"locale\"]=\"enUS\",\n[\"install\"]=\"1734-55-0192\",\n[\"addon\"]=\"4.2.0\",\n[\"seq\"]=" +
         std::to_string(rows) + ",\n[\"chainBase\"]=\"" + base + "\",\n[\"chainHead\"]=\"" + prev +
         "\",\n[\"rows\"]={\n" + row_list + "},\n[\"hashes\"]={" + hash_list + "},\n}\n";
}

// The largest save of 10,000 rows within the 4 MiB that the parser accepts: as many items on each
// loot row as fit, up to the 30 that a loot section may list. More items make a larger save, so
// the count is found by halving the range between a count that fits and one that does not; the
// text returned is always one that fits.
inline std::string largest_v4_save_text() {
  constexpr std::size_t kMostLootItems = 30;
  std::string fitting = generated_v4_save_text(10000, 0);
  if (fitting.size() > collection::kMaxSaveBytes) return fitting;
  std::size_t fits = 0;
  std::size_t too_many = kMostLootItems + 1;
  while (too_many - fits > 1) {
    const std::size_t items = (fits + too_many) / 2;
    std::string candidate = generated_v4_save_text(10000, items);
    if (candidate.size() <= collection::kMaxSaveBytes) {
      fits = items;
      fitting = std::move(candidate);
    } else {
      too_many = items;
    }
  }
  return fitting;
}

}  // namespace quorvel::bench
