// The seal gives the same result whatever runs its tasks: one thread, a pool of threads, or tasks
// run backwards. Generated saves (chained and legacy) with mutations that reach every part of the
// seal (reasons of every kind, broken chains, rows over both caps, failing rows at any place) are
// checked whole: summary, every row with its reasons, the keys, or the failure message.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "collection/keys.hpp"
#include "collection/saved_table.hpp"
#include "collection/seal.hpp"
#include "support/json_forms.hpp"
#include "support/thread_executor.hpp"
#include "support/v4_rows.hpp"

namespace {

using namespace quorvel::collection;

constexpr std::uint64_t kNow = 1800000000;
constexpr std::int64_t kT = 1790000000;

// A Lua literal for a JSON value, as the collector writes its saves.
std::string lua_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "nil";
    case Json::value_t::object: {
      std::string out = "{";
      for (const auto& [key, member] : value.items()) out += "[" + lua_of(Json(key)) + "]=" + lua_of(member) + ",";
      return out + "}";
    }
    case Json::value_t::array: {
      std::string out = "{";
      for (const Json& item : value) out += lua_of(item) + ",";
      return out + "}";
    }
    case Json::value_t::string: {
      std::string out = "\"";
      for (const char c : value.get_ref<const std::string&>()) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\" + std::to_string(static_cast<unsigned char>(c));
        } else {
          out += c;
        }
      }
      return out + "\"";
    }
    default: return value.dump();
  }
}

class SaveGenerator {
 public:
  explicit SaveGenerator(std::uint32_t seed) : random_(seed) {}

  // A chained save of `rows` rows, or a legacy one with as many observations in `snaps`.
  std::string save(std::size_t rows, bool legacy) {
    Json observations = Json::array();
    std::uint64_t seq = 0;
    std::int64_t time = kT;
    for (std::size_t i = 0; i < rows; ++i) observations.push_back(observation(seq, time, legacy));
    // A third of the saves hold rows that fail the whole seal, at any place and of any kind.
    std::vector<std::size_t> broken;
    if (rows > 0 && chance(35)) {
      for (std::uint64_t k = 1 + below(3); k > 0; --k) broken.push_back(below(rows));
    }
    for (std::size_t i : broken) {
      switch (below(legacy ? 2 : 4)) {
        case 0: observations[i]["seq"] = -1; break;
        case 1: observations[i]["player"] = "north"; break;
        case 2: observations[i]["unreadable"] = "base64"; break;
        default: observations[i]["unreadable"] = "json"; break;
      }
    }
    Json saved = {{"version", legacy ? 3u : 4u}, {"build", "1.15.7.60000"}, {"interface", 16001u}, {"locale", "enUS"}};
    if (chance(10)) saved["sim"] = {{"share", pick<std::int64_t>({0, -5, 1790000000})}};
    if (legacy) {
      saved["snaps"] = observations;
      return "QuorvelDB = " + lua_of(saved);
    }
    saved["install"] = "1734-55-0192";
    saved["addon"] = "4.2.0";
    if (chance(50)) saved["encodeFailures"] = 2u;
    const std::string base = "5e1f00d2";
    std::vector<std::string> encoded;
    std::vector<std::string> hashes;
    for (const Json& row : observations) {
      encoded.push_back(encode(row));
      hashes.push_back(chain_hash(hashes.empty() ? base : hashes.back(), encoded.back()));
    }
    // A stored hash gone wrong here and there; the rows after it chain on from the stored value.
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      if (chance(2)) hashes[i] = "0000000" + std::to_string(i % 10);
      if (i > 0 && chance(1)) hashes[i] = chain_hash(hashes[i - 1], encoded[i]);
    }
    saved["chainBase"] = base;
    saved["rows"] = encoded;
    saved["hashes"] = hashes;
    if (!hashes.empty() && chance(80)) saved["chainHead"] = chance(90) ? hashes.back() : "ffffffff";
    return "QuorvelDB = " + lua_of(saved);
  }

 private:
  bool chance(int percent) { return static_cast<int>(random_() % 1000) < percent * 10; }
  std::uint64_t below(std::uint64_t n) { return random_() % n; }
  template <typename T>
  T pick(std::initializer_list<T> values) {
    return values.begin()[below(values.size())];
  }

  std::string guid(const char* kind) {
    switch (below(12)) {
      case 0: return "Player-1403-0A1B2C3D";
      case 1: return "Pet-0-1403-0-12-448-0000ABCDEF";
      case 2: return std::string(kind) + "-0-1403-0-12-44a-0000ABCDEF";
      case 3: return "Item-1403-0-4000000A1B2C3D";
      case 4: return "Vehicle-0-1403-0-12-" + std::to_string(below(100000)) + "-0000ABCDEF";
      case 5: return "GameObject-0-1403-0-12-" + std::to_string(1 + below(5000)) + "-0000ABCDEF";
      default: return std::string(kind) + "-0-1403-0-12-" + std::to_string(below(20000)) + "-00" + std::to_string(below(99999));
    }
  }

  double coordinate() { return chance(3) ? 1.25 : static_cast<double>(below(1001)) / 1000.0; }

  Json observation(std::uint64_t& seq, std::int64_t& time, bool legacy) {
    Json row = Json::object();
    // Chained rows may repeat or step back (a reason); legacy rows must not (a failure).
    seq += !legacy && chance(5) ? 0 : 1 + below(3);
    if (!legacy && chance(3)) seq -= std::min<std::uint64_t>(seq, 2);
    if (!chance(3)) row["seq"] = seq;
    time += static_cast<std::int64_t>(below(40)) - (chance(5) ? 100 : 0);
    if (!chance(3)) {
      row["serverTime"] = chance(2)   ? Json(static_cast<double>(time))
                          : chance(2) ? Json(static_cast<std::int64_t>(kNow) + 1000)
                          : chance(2) ? Json(1788220799)
                                      : Json(time);
    }
    row["time"] = "2026-09-12 20:" + std::to_string(10 + below(50));
    if (chance(90)) row["build"] = "1.15.7.60000";
    row["reason"] = chance(3) ? Json("Login") : Json(pick({"target", "loot", "vendor", "quest_start", "quest_end", "zone"}));
    if (chance(2)) row["secret"] = nullptr;
    row["player"] = {{"uiX", coordinate()}, {"uiY", coordinate()}, {"uiMapID", 1429u}};
    row["zone"] = {{"zone", pick({"Elwynn Forest", "Westfall", "Duskwood"})}, {"subZone", "Goldshire"}};
    if (chance(85)) {
      Json target = {{"guid", guid("Creature")}, {"level", static_cast<std::int64_t>(below(104)) - 2}};
      if (chance(90)) target["name"] = "Kobold " + std::to_string(below(90));
      if (chance(70)) target["pos"] = {{"uiX", coordinate()}, {"uiY", coordinate()}};
      row["target"] = target;
    }
    if (chance(60)) {
      Json items = Json::array();
      for (std::uint64_t k = below(6); k > 0; --k) items.push_back({{"id", 1 + below(2000100)}, {"n", below(1002)}});
      row["loot"] = {{"source", guid("GameObject")}, {"coins", below(100)}, {"items", items}};
      if (chance(10)) row["loot"]["fishing"] = true;
      if (chance(10)) row["loot"]["mixed"] = false;
    }
    if (chance(20)) {
      row["quest"] = {{"id", 1 + below(10000002)}, {"npc", guid("Creature")}, {"xp", below(1000002)},
                      {"level", below(102)}};
    }
    if (chance(10)) row["vendor"] = {{"npc", guid("Creature")}, {"items", Json::array({{{"id", 5}, {"price", below(100000002)}, {"stack", below(1002)}}})}};
    if (chance(10)) row["corpse"] = {{"guid", guid("Creature")}, {"hasLoot", chance(50)}};
    if (chance(10)) row["gossip"] = {{"npc", guid("Creature")}, {"available", Json::array({{{"id", pick<std::uint64_t>({0, 5, 10000001})}}})}};
    if (chance(10)) {
      row["tally"] = {{"encounters", Json::array({{{"id", 1 + below(3000)}, {"units", Json::array({{{"npc", below(3)}}})}}})},
                      {"kills", Json::array({{{"npc", pick<std::uint64_t>({5, 10000001})}}})}};
    }
    if (chance(5)) row["interact"] = {{"type", 3u}, {"npc", guid("Creature")}};
    if (!legacy && chance(5)) row["me"] = Json::array();  // an empty section list, an object once decoded
    // Rows too large for the usual cap, and a few too large for the larger one as well.
    if (chance(3)) row["pad"] = std::string(chance(20) ? 270000 : 17000 + below(20000), 'p');
    return row;
  }

  std::string encode(const Json& row) {
    if (row.contains("unreadable")) {
      return row["unreadable"] == "base64" ? "not base64!" : quorvel::test_support::encode_v4_row("{\"seq\":");
    }
    const auto compression =
        chance(20) ? quorvel::test_support::RowCompression::zlib : quorvel::test_support::RowCompression::raw_deflate;
    return quorvel::test_support::encode_v4_row(row.dump(), compression, 1);
  }

  std::mt19937 random_;
};

// Everything the check gives for a save, written out: its failure, or the summary, every row with
// its reasons, and the keys (all of them, and those after a middle seq). With `memory` the check
// takes its arenas and lists from there and gives them back, adding up in `reserved` the bytes its
// arenas hold once it has run.
std::string whole_result(const std::string& text, const ParallelFor& parallel_for, CheckMemory* memory = nullptr,
                         std::size_t* reserved = nullptr) {
  Arena arena = memory != nullptr ? memory->take_arena() : Arena();
  struct GiveBack {
    CheckMemory* memory;
    Arena& arena;
    ~GiveBack() {
      if (memory != nullptr) memory->give_back(std::move(arena));
    }
  } give_back{memory, arena};
  auto saved = parse_saved_table(text, arena);
  if (!saved) return "parse: " + saved.error();
  auto sealed = seal_v4_rows(*saved, kNow, parallel_for, memory);
  if (!sealed) return "seal: " + sealed.error();
  if (reserved != nullptr) {
    *reserved = arena.reserved_bytes();
    for (const Arena& row_arena : sealed->arenas) *reserved += row_arena.reserved_bytes();
  }
  std::string out = to_compact(sealed->summary) + "\n";
  for (const SealedRowValue& row : sealed->rows) {
    out += to_compact(to_json(row.row));
    for (SetAsideReason reason : row.reasons) out += " " + std::string(reason);
    out += "\n";
  }
  out += to_compact(keys_to_json(collect_keys(*sealed, false, 0))) + "\n";
  out += to_compact(keys_to_json(collect_keys(*sealed, true, sealed->rows.size() / 2)));
  if (memory != nullptr) memory->give_back(std::move(*sealed));
  return out;
}

// The same through the Json forms of the parser and the seal.
std::string whole_result_of_json(const std::string& text) {
  auto saved = parse_saved_table(text);
  if (!saved) return "parse: " + saved.error();
  auto sealed = seal_v4_rows(*saved, kNow);
  if (!sealed) return "seal: " + sealed.error();
  std::string out = to_compact(sealed->summary) + "\n";
  for (const SealedRow& row : sealed->rows) {
    out += to_compact(row.row);
    for (SetAsideReason reason : row.reasons) out += " " + std::string(reason);
    out += "\n";
  }
  out += to_compact(keys_to_json(collect_keys(*saved, kNow, false, 0))) + "\n";
  out += to_compact(keys_to_json(collect_keys(*saved, kNow, true, sealed->rows.size() / 2)));
  return out;
}

// Runs the tasks one after another from the last to the first.
void backwards(std::size_t count, const std::function<void(std::size_t)>& task) {
  for (std::size_t i = count; i > 0; --i) task(i - 1);
}

TEST(ParallelSeal, GivesTheSequentialResultWhateverRunsTheTasks) {
  quorvel::test_support::ThreadExecutor pool(8);
  const ParallelFor threads = pool.parallel_for();
  const ParallelFor reversed = backwards;
  int failures = 0;
  int held = 0;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SaveGenerator generator(seed);
    const bool legacy = seed % 6 == 0;
    const std::size_t rows = seed % 10 == 0 ? 1500 : 20 + seed * 7;
    const std::string text = generator.save(rows, legacy);
    const std::string alone = whole_result(text, {});
    ASSERT_EQ(whole_result(text, threads), alone) << "seed " << seed;
    ASSERT_EQ(whole_result(text, reversed), alone) << "seed " << seed;
    ASSERT_EQ(whole_result_of_json(text), alone) << "seed " << seed;
    if (alone.starts_with("seal: ")) ++failures;
    if (alone.find("\"hold\":true") != std::string::npos) ++held;
  }
  // The generated saves reach failing rows and held saves as well as clean ones.
  EXPECT_GT(failures, 5);
  EXPECT_LT(failures, 40);
  EXPECT_GT(held, 10);
}

// The results of the generated saves are pinned by one digest, so that work on the speed of the
// check cannot change a byte of any of them (failing rows, zlib rows, rows over both caps included).
TEST(ParallelSeal, GeneratedSavesGiveTheirKnownResults) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SaveGenerator generator(seed);
    const std::string text = generator.save(seed % 10 == 0 ? 1500 : 20 + seed * 7, seed % 6 == 0);
    const std::string result = whole_result(text, {}) + "\n";
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(result.data()), result.size());
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  EXPECT_STREQ(hex, "aa9e82593c4d2e3c1a8ffac6fee1ab6bd81e87a36129526205fcebace41d5b13");
}

TEST(ParallelSeal, KeptMemoryGivesTheSameResultsAndTheSameSaveTakesNoMoreRoom) {
  quorvel::test_support::ThreadExecutor pool(4);
  const ParallelFor threads = pool.parallel_for();
  // One memory for checks of every size in turn, failing ones among them, then the largest twice.
  CheckMemory memory;
  std::string largest;
  for (std::uint32_t seed : {10u, 3u, 40u, 6u, 21u, 1u, 30u, 7u, 12u}) {
    SaveGenerator generator(seed);
    const std::string text = generator.save(seed % 10 == 0 ? 1500 : 20 + seed * 7, seed % 6 == 0);
    const std::string alone = whole_result(text, {});
    for (const ParallelFor& parallel_for : {ParallelFor(), threads}) {
      ASSERT_EQ(whole_result(text, parallel_for, &memory), alone) << "seed " << seed;
    }
    if (!alone.starts_with("seal: ") && text.size() > largest.size()) largest = text;
  }
  // The same save again fills the room the last check of it left, with nothing new.
  std::size_t first = 0;
  std::size_t second = 0;
  const std::string alone = whole_result(largest, {});
  EXPECT_EQ(whole_result(largest, {}, &memory, &first), alone);
  EXPECT_EQ(whole_result(largest, {}, &memory, &second), alone);
  EXPECT_GT(first, 65536u * 10);
  EXPECT_EQ(second, first);
}

TEST(ParallelSeal, ReportsTheFirstFailingRowWhateverRunsFirst) {
  // Rows 3 and 200 fail, in different tasks; the task of row 200 runs first when run backwards.
  std::vector<std::string> rows;
  std::vector<std::string> hashes;
  for (int i = 1; i <= 300; ++i) {
    std::string json = "{\"seq\":" + std::to_string(i) + ",\"serverTime\":" + std::to_string(kT + i) + "}";
    if (i == 3) json = "{\"seq\":\"three\"}";
    if (i == 200) json = "[]";
    rows.push_back(quorvel::test_support::encode_v4_row(json));
    hashes.push_back(chain_hash(hashes.empty() ? "5e1f00d2" : hashes.back(), rows.back()));
  }
  const Json saved = {{"version", 4u}, {"build", "1.15.7.60000"}, {"interface", 16001u}, {"install", "1-2"},
                      {"chainBase", "5e1f00d2"}, {"rows", rows}, {"hashes", hashes}};
  const std::string text = "QuorvelDB = " + lua_of(saved);
  for (const ParallelFor& parallel_for : {ParallelFor(), ParallelFor(backwards)}) {
    EXPECT_EQ(whole_result(text, parallel_for), "seal: Row 3: Invalid sequence");
  }
}

TEST(ParallelSeal, SecondTriesGoToTheFirstRowsOverTheCap) {
  // Twenty rows over the usual cap: the first sixteen in row order get the larger cap, whichever
  // task decodes them first.
  std::vector<std::string> rows;
  std::vector<std::string> hashes;
  for (int i = 1; i <= 400; ++i) {
    std::string json = "{\"seq\":" + std::to_string(i) + ",\"serverTime\":" + std::to_string(kT + i);
    if (i % 20 == 0) json += ",\"pad\":\"" + std::string(20000, 'p') + "\"";
    rows.push_back(quorvel::test_support::encode_v4_row(json + "}"));
    hashes.push_back(chain_hash(hashes.empty() ? "5e1f00d2" : hashes.back(), rows.back()));
  }
  const Json saved = {{"version", 4u}, {"build", "1.15.7.60000"}, {"interface", 16001u}, {"install", "1-2"},
                      {"chainBase", "5e1f00d2"}, {"rows", rows}, {"hashes", hashes}};
  const std::string text = "QuorvelDB = " + lua_of(saved);
  const std::string result = whole_result(text, backwards);
  EXPECT_EQ(result, whole_result(text, {}));
  EXPECT_NE(result.find("\"large_row\":16"), std::string::npos) << result.substr(0, 400);
  EXPECT_NE(result.find("{\"encoded_bytes\":" + std::to_string(rows[339].size()) + ",\"row\":340}"), std::string::npos);
  EXPECT_NE(result.find("\"row_set_aside\":4"), std::string::npos);
}

}  // namespace
