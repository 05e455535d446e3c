// The arena value model: member lookup at every object size, removal, and the way to and from Json.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "collection/value.hpp"

namespace {

using quorvel::collection::Arena;
using quorvel::collection::from_json;
using quorvel::collection::Json;
using quorvel::collection::to_compact;
using quorvel::collection::to_json;
using quorvel::collection::Value;

TEST(Value, FindsEveryMemberAndNothingElseAtEverySize) {
  // Short objects are scanned, long ones searched; keys include bytes above 0x7F, which sort last.
  for (int size = 0; size <= 40; ++size) {
    Json object = Json::object();
    for (int i = 0; i < size; ++i) object[(i % 3 == 0 ? "\xC3\xA9" : "k") + std::to_string(i * 2)] = i;
    Arena arena;
    const Value value = from_json(object, arena);
    ASSERT_EQ(value.size(), static_cast<std::size_t>(size));
    for (const auto& [key, member] : object.items()) {
      const Value* found = value.find(key);
      ASSERT_NE(found, nullptr) << key << " of " << size;
      EXPECT_EQ(found->as_signed(), member.get<std::int64_t>());
    }
    for (int i = -1; i <= size; ++i) {
      EXPECT_EQ(value.find("k" + std::to_string(i * 2 + 1)), nullptr);
      EXPECT_EQ(value.find("\xC3\xA9" + std::to_string(i * 2 + 1)), nullptr);
    }
    EXPECT_EQ(value.find(""), nullptr);
  }
  EXPECT_EQ(Value::unsigned_integer(3).find("k"), nullptr);
}

// Objects keep a few bits of their keys to turn away lookups of keys they lack: every key of a row
// and every section name is found exactly when present, the empty key included, and a removed member
// is not found although its bit stays.
TEST(Value, FindsRowKeysWhatEverOthersTheObjectHolds) {
  const std::vector<std::string> keys = {"", "build", "player", "reason", "seq", "serverTime", "target", "time",
                                         "zone", "pos", "loot", "corpse", "vendor", "quest", "me", "interact",
                                         "gossip", "trainer", "taxi", "speech", "money", "fish", "band", "tally",
                                         "feedback", "skill", "filters", "sim", "simgear", "simtip", "spellbook",
                                         "secret", "uiX", "uiY", "x", "y", "z", "\xC3\xA9"};
  for (std::size_t skip = 0; skip < keys.size(); ++skip) {
    Json object = Json::object();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i % 5 != skip % 5 && i != skip) object[keys[i]] = i;
    }
    Arena arena;
    Value value = from_json(object, arena);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const Value* found = value.find(keys[i]);
      if (object.contains(keys[i])) {
        ASSERT_NE(found, nullptr) << "'" << keys[i] << "' with " << skip;
        EXPECT_EQ(found->as_unsigned(), i);
      } else {
        EXPECT_EQ(found, nullptr) << "'" << keys[i] << "' with " << skip;
      }
    }
    if (object.empty()) continue;
    const std::string removed = object.begin().key();
    ASSERT_TRUE(value.erase(removed));
    EXPECT_EQ(value.find(removed), nullptr) << removed;
  }
}

TEST(Value, KeepsTheJsonModelBothWays) {
  const Json json = Json::parse(R"({"b":[1,-2,2.5,-0.0,"x",null,true,{}],"a":{"c":18446744073709551615}})");
  Arena arena;
  const Value value = from_json(json, arena);
  EXPECT_EQ(to_compact(to_json(value)), to_compact(json));
  const auto items = value.find("b")->items();
  EXPECT_TRUE(items[0].is_unsigned());
  EXPECT_TRUE(items[1].is_integer() && !items[1].is_unsigned());
  EXPECT_TRUE(items[3].is_float() && std::signbit(items[3].as_double()));
  // A signed integer stays signed, whatever its value.
  const Value signed_five = from_json(Json(std::int64_t{5}), arena);
  EXPECT_FALSE(signed_five.is_unsigned());
  EXPECT_TRUE(to_json(signed_five).is_number_integer() && !to_json(signed_five).is_number_unsigned());
}

TEST(Value, EraseRemovesOneMemberInPlace) {
  Arena arena;
  Value value = from_json(Json{{"a", 1}, {"target", 2}, {"z", 3}}, arena);
  EXPECT_FALSE(value.erase("missing"));
  EXPECT_TRUE(value.erase("target"));
  EXPECT_EQ(to_compact(to_json(value)), R"({"a":1,"z":3})");
}

TEST(Arena, AMovedArenaKeepsTheValuesAndTheOldOneStartsAfresh) {
  Arena first;
  const Value value = from_json(Json{{"text", std::string(70000, 'q')}, {"n", 1}}, first);
  Arena second(std::move(first));
  EXPECT_EQ(first.reserved_bytes(), 0u);
  // The old arena hands out new room rather than room inside blocks it no longer owns.
  const std::string_view copy = first.copy("after the move");
  EXPECT_EQ(copy, "after the move");
  EXPECT_EQ(value.find("text")->text(), std::string(70000, 'q'));
  EXPECT_GT(second.reserved_bytes(), 70000u);
}

TEST(Arena, AResetArenaFillsItsBlocksAgainInTheirOrder) {
  Arena arena;
  // Three blocks: small values, one over a block's size, small values again.
  auto fill = [&arena](char mark) {
    std::vector<std::string_view> texts;
    for (int i = 0; i < 300; ++i) texts.push_back(arena.copy(std::string(300, mark)));
    texts.push_back(arena.copy(std::string(100000, mark)));
    for (int i = 0; i < 300; ++i) texts.push_back(arena.copy(std::string(300, mark)));
    return texts;
  };
  const auto first = fill('a');
  const std::size_t reserved = arena.reserved_bytes();
  arena.reset();
  const auto second = fill('b');
  EXPECT_EQ(arena.reserved_bytes(), reserved);
  ASSERT_EQ(second.size(), first.size());
  for (std::size_t i = 0; i < second.size(); ++i) {
    EXPECT_EQ(second[i].data(), first[i].data()) << i;
    EXPECT_EQ(second[i], std::string(second[i].size(), 'b')) << i;
  }
  // A reset arena asked for more than it kept takes a new block beside them.
  arena.reset();
  fill('c');
  const std::string_view more = arena.copy(std::string(200000, 'd'));
  EXPECT_EQ(more, std::string(200000, 'd'));
  EXPECT_GT(arena.reserved_bytes(), reserved + 200000);
  // Resetting an arena that never allocated is harmless.
  Arena empty;
  empty.reset();
  EXPECT_EQ(empty.copy("x"), "x");
}

}  // namespace
