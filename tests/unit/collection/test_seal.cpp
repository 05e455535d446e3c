/*
 * Builds saved tables in memory and checks what seal_v4_rows and collect_keys make of them.
 * SaveBuilder encodes rows, links their hashes and can then break the chain at chosen places, and
 * the seal helper turns the result into rows with reasons and a summary. The tests go from the
 * chain and the size limits to the reasons for single rows and the rules for holding a save. The
 * last part covers contribution keys, which are collected from the same kind of save and come out
 * empty if it can't be sealed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "collection/keys.hpp"
#include "collection/saved_table.hpp"
#include "collection/seal.hpp"
#include "support/json_forms.hpp"
#include "support/v4_rows.hpp"

namespace {

using quorvel::collection::chain_hash;
using quorvel::collection::Json;
using quorvel::collection::seal_v4_rows;
using quorvel::collection::SealedSave;

constexpr std::uint64_t kNow = 1800000000;  // after 2026-09-01
// Lies between the earliest accepted time, 1788220800, and kNow, so a row stamped with it gets no
// time reason by itself.
constexpr std::int64_t kT = 1790000000;

std::string encode_row(const std::string& json) { return quorvel::test_support::encode_v4_row(json); }

// An observation whose compact JSON text is exactly `bytes` long.
std::string row_of_size(std::size_t bytes, std::uint64_t seq) {
  Json row = {{"seq", seq}, {"serverTime", kT + static_cast<std::int64_t>(seq)}, {"pad", ""}};
  // Measured with an empty pad, so it includes the digits of seq and the time. Each x then adds
  // one byte, because it needs no escaping. Asking for fewer bytes than this base would wrap the
  // unsigned subtraction.
  const std::size_t base = row.dump().size();
  row["pad"] = std::string(bytes - base, 'x');
  return row.dump();
}

// A version-4 save around the given row texts, with an honest chain unless told otherwise.
struct SaveBuilder {
  // The encoded texts, not the JSON. hashes runs parallel to it, with one entry per row.
  std::vector<std::string> rows;
  std::vector<std::string> hashes;
  // Stands in for the previous hash of the first row.
  std::string base = "0badc0de";
  // Follows the last hash as rows are added. If it is unset, build leaves out chainHead
  // altogether.
  std::optional<std::string> head;
  Json extra = Json::object();

  SaveBuilder& add(const std::string& json) { return add_encoded(encode_row(json)); }
  SaveBuilder& add_encoded(const std::string& encoded) {
    // This may refer to an element of hashes, so it must not be used after the push_back below.
    // The new hash is computed before the vector grows, which keeps that line valid.
    const std::string& prev = hashes.empty() ? base : hashes.back();
    rows.push_back(encoded);
    hashes.push_back(chain_hash(prev, encoded));
    head = hashes.back();
    return *this;
  }
  // Replaces the stored hash of row i; the rows after it chain on from the stored value, as the
  // collector would have written them.
  SaveBuilder& tamper(std::size_t i, const std::string& stored) {
    hashes[i] = stored;
    // Chaining on from the stored value leaves just row i broken. To break several rows, call this
    // with rising indexes: a later call for a lower index would recompute, and so repair, the
    // higher ones.
    for (std::size_t j = i + 1; j < rows.size(); ++j) hashes[j] = chain_hash(hashes[j - 1], rows[j]);
    head = hashes.back();
    return *this;
  }
  Json build() const {
    Json saved = {{"version", 4u},       {"build", "1.15.7.60000"}, {"interface", 16001u},
                  {"install", "12-34"},  {"chainBase", base},       {"rows", rows},
                  {"hashes", hashes}};
    if (rows.empty()) saved["rows"] = Json::array();
    if (hashes.empty()) saved["hashes"] = Json::array();
    if (head) saved["chainHead"] = *head;
    // Applied last, so a test can replace a standard field as well as add one.
    for (auto& [k, v] : extra.items()) saved[k] = v;
    return saved;
  }
};

// The text in more goes in right before the closing brace, so it has to begin with a comma.
std::string row(std::uint64_t seq, std::int64_t time, const std::string& more = "") {
  return "{\"seq\":" + std::to_string(seq) + ",\"serverTime\":" + std::to_string(time) + more + "}";
}

std::vector<std::string> reasons_of(const SealedSave& sealed, std::size_t i) {
  const auto& r = sealed.rows.at(i).reasons;
  return {r.begin(), r.end()};
}

// The error is read only if the check fails, because GoogleTest evaluates the streamed message
// only then. After a failure an empty save is returned, and the test goes on.
SealedSave seal(const Json& saved, std::uint64_t now = kNow) {
  auto sealed = seal_v4_rows(saved, now);
  EXPECT_TRUE(sealed.has_value()) << sealed.error();
  return sealed.value_or(SealedSave{});
}

// The builder makes its hashes with chain_hash too, so a change to the function would go unnoticed
// in the chain tests. This fixed value catches it.
TEST(ChainHash, KnownValue) { EXPECT_EQ(chain_hash("00000000", "abc"), "4fdbd6a7"); }

// Versions 1 to 3 keep their rows under "snaps" and have no chain, so the summary holds null
// there. The second row has a secret field and no time, yet legacy_unsealed is its one reason, and
// the save is not held.
TEST(Seal, LegacySaveHasNoChain) {
  for (unsigned version : {1u, 2u, 3u}) {
    Json saved = {{"version", version},
                  {"build", "1.15.7.60000"},
                  {"interface", 16001u},
                  {"snaps", Json::array({Json{{"seq", 1u}, {"serverTime", 5u}}, Json{{"seq", 2u}, {"secret", 1}}})}};
    SealedSave sealed = seal(saved);
    EXPECT_TRUE(sealed.summary["chain"].is_null());
    EXPECT_EQ(sealed.summary["rows"], 2u);
    EXPECT_EQ(sealed.summary["legacy_rows"], 2u);
    EXPECT_EQ(sealed.summary["format"], version);
    EXPECT_EQ(sealed.summary["hold"], false);
    EXPECT_EQ(sealed.summary["flags"], Json({{"legacy_unsealed", 2u}}));
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(reasons_of(sealed, i), std::vector<std::string>{"legacy_unsealed"});
  }
}

TEST(Seal, EmptyVersionFourSave) {
  SaveBuilder b;
  // The head differs from the base, and head_ok is still true, as there is no row for it to
  // disagree with. Optional fields that the save lacks appear as null.
  b.head = "00000000";
  SealedSave sealed = seal(b.build());
  EXPECT_EQ(sealed.summary.dump(),
            R"({"addon":null,"chain":{"first_break":null,"head_ok":true,"ok":true,"rows":0},"encode_failures":null,)"
            R"("flags":{},"format":4,"hold":false,"install":"12-34","legacy_rows":0,"rows":0,"set_aside":[]})");
}

// Rows are numbered from 1 in the summary, so a wrong hash at index 2 gives first_break 3. A
// broken row gets the chain_break reason and holds the save. If only the head is wrong,
// first_break names the last row, but no row gets the reason and the save is not held. A save
// without a head counts as intact.
TEST(Seal, ChainCases) {
  struct Case {
    const char* name;
    std::vector<std::size_t> wrong_hashes;  // the rows whose stored hash is replaced
    bool wrong_head;
    bool no_head;
    Json chain;
    std::vector<bool> chain_break;
    bool hold;
  };
  const std::vector<Case> cases = {
      {"intact", {}, false, false, {{"first_break", nullptr}, {"head_ok", true}, {"ok", true}, {"rows", 5u}},
       {false, false, false, false, false}, false},
      {"third_broken", {2}, false, false, {{"first_break", 3u}, {"head_ok", true}, {"ok", false}, {"rows", 5u}},
       {false, false, true, false, false}, true},
      {"head_only", {}, true, false, {{"first_break", 5u}, {"head_ok", false}, {"ok", false}, {"rows", 5u}},
       {false, false, false, false, false}, false},
      {"no_head", {}, false, true, {{"first_break", nullptr}, {"head_ok", true}, {"ok", true}, {"rows", 5u}},
       {false, false, false, false, false}, false},
      // The chain reports where it first broke, not where it last did.
      {"second_and_fourth_broken", {1, 3}, false, false,
       {{"first_break", 2u}, {"head_ok", true}, {"ok", false}, {"rows", 5u}}, {false, true, false, true, false}, true},
      {"two_breaks_and_the_head", {1, 3}, true, false,
       {{"first_break", 2u}, {"head_ok", false}, {"ok", false}, {"rows", 5u}}, {false, true, false, true, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveBuilder b;
    for (std::uint64_t i = 1; i <= 5; ++i) b.add(row(i, kT + static_cast<std::int64_t>(i)));
    // The indexes in the table rise, as tamper needs. The head is changed after this loop because
    // tamper sets it again.
    for (const std::size_t i : c.wrong_hashes) b.tamper(i, "ffffffff");
    if (c.wrong_head) b.head = "ffffffff";
    if (c.no_head) b.head.reset();
    SealedSave sealed = seal(b.build());
    EXPECT_EQ(sealed.summary["chain"], c.chain);
    EXPECT_EQ(sealed.summary["hold"], c.hold);
    ASSERT_EQ(sealed.rows.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      const auto r = reasons_of(sealed, i);
      EXPECT_EQ(std::count(r.begin(), r.end(), "chain_break"), c.chain_break[i] ? 1 : 0) << "row " << i;
    }
  }
}

// The hash covers the encoded text, so a row too large to decode still takes part in the chain. It
// is not among the returned rows, so the break shows in first_break while no chain_break is
// counted.
TEST(Seal, SetAsideRowInsideTheChainStillBreaksIt) {
  SaveBuilder b;
  b.add(row(1, kT));
  b.add_encoded(encode_row(row_of_size(300000, 2)));
  b.add(row(3, kT + 3));
  b.tamper(1, "ffffffff");
  SealedSave sealed = seal(b.build());
  EXPECT_EQ(sealed.summary["chain"]["first_break"], 2u);
  // encoded_bytes is the length of the stored text, not the 300000 bytes of JSON inside it.
  EXPECT_EQ(sealed.summary["set_aside"],
            Json::array({Json{{"encoded_bytes", b.rows[1].size()}, {"row", 2u}}}));
  EXPECT_EQ(sealed.summary["flags"]["row_set_aside"], 1u);
  EXPECT_FALSE(sealed.summary["flags"].contains("chain_break"));
  EXPECT_EQ(sealed.summary["hold"], true);
  EXPECT_EQ(sealed.rows.size(), 2u);
}

// 16384 bytes of JSON is the most a row may have without a reason. One byte more needs a second
// try with a higher limit, which gives large_row and holds the save.
TEST(Seal, RowCapsAndSecondTries) {
  SaveBuilder b;
  b.add(row_of_size(16384, 1));
  b.add(row_of_size(16385, 2));
  SealedSave sealed = seal(b.build());
  EXPECT_EQ(reasons_of(sealed, 0), std::vector<std::string>{});
  EXPECT_EQ(reasons_of(sealed, 1), std::vector<std::string>{"large_row"});
  EXPECT_EQ(sealed.summary["hold"], true);

  // Seventeen large rows: sixteen second tries, then the rest is set aside at once. A second try
  // that is too large again is set aside and still uses up one try.
  SaveBuilder many;
  // One byte over what the second try allows, so row 1 is set aside and uses up a try. Rows 2 to
  // 16 take the other fifteen, and row 17 finds none left.
  many.add(row_of_size(262145, 1));
  for (std::uint64_t i = 2; i <= 17; ++i) many.add(row_of_size(20000, i));
  SealedSave capped = seal(many.build());
  EXPECT_EQ(capped.summary["flags"]["large_row"], 15u);
  EXPECT_EQ(capped.summary["flags"]["row_set_aside"], 2u);
  EXPECT_EQ(capped.summary["set_aside"][0]["row"], 1u);
  EXPECT_EQ(capped.summary["set_aside"][1]["row"], 17u);

  // With no oversized row in front, all sixteen tries succeed, and only row 17 is set aside. The
  // summary counts the 16 rows that were kept.
  SaveBuilder seventeen;
  for (std::uint64_t i = 1; i <= 17; ++i) seventeen.add(row_of_size(20000, i));
  SealedSave s17 = seal(seventeen.build());
  EXPECT_EQ(s17.summary["flags"]["large_row"], 16u);
  EXPECT_EQ(s17.summary["flags"]["row_set_aside"], 1u);
  EXPECT_EQ(s17.summary["set_aside"], Json::array({Json{{"encoded_bytes", seventeen.rows[16].size()}, {"row", 17u}}}));
  EXPECT_EQ(s17.summary["rows"], 16u);
}

// Unlike an oversized row, a row that can't be decoded or has an invalid sequence refuses the
// whole save, even if the other rows are good.
TEST(Seal, RowFailuresCarryTheRowNumber) {
  struct Case {
    std::string encoded;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not base64!", "Row 1: Row is not Base64"},
      {encode_row(R"({"seq":-1})"), "Row 1: Invalid sequence"},
  };
  for (const Case& c : cases) {
    SaveBuilder b;
    b.add_encoded(c.encoded);
    b.add(row(2, kT));
    auto sealed = seal_v4_rows(b.build(), kNow);
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), c.message);
  }
  SaveBuilder second;
  second.add(row(1, kT));
  second.add_encoded("QUJD");  // "ABC": neither raw DEFLATE nor zlib
  auto sealed = seal_v4_rows(second.build(), kNow);
  ASSERT_FALSE(sealed.has_value());
  // Only the prefix is compared, so the decompression message may change.
  EXPECT_EQ(sealed.error().rfind("Row 2: ", 0), 0u) << sealed.error();
}

TEST(Seal, ValidationFailurePassesThrough) {
  SaveBuilder b;
  // The chain base has to be lowercase hex. The error concerns the save as a whole, so it has no
  // row number in front.
  b.base = "0BADC0DE";
  auto sealed = seal_v4_rows(b.build(), kNow);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error(), "Invalid chain base");
}

TEST(Seal, ReasonPass) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<V> reasons;
  };
  // Signed, like the times passed to row, one of which is negative.
  const std::int64_t now = static_cast<std::int64_t>(kNow);
  // A seq equal to the one before it is out of order, and a row without seq is skipped in that
  // comparison. Times may be up to 600 seconds ahead of now. Each time is compared with the row
  // just before, not with the highest so far: after +100 and +50, +70 is fine. A time that is a
  // float or too big for a signed 64-bit integer counts as missing. A secret field is reported for
  // being present, even if it is null. The last case fixes the order, with the section reasons at
  // the end.
  const std::vector<Case> cases = {
      {"seq_order", {row(5, kT), row(5, kT), R"({"serverTime":1790000000})", row(7, kT), row(6, kT)},
       {{}, {"seq_order"}, {}, {}, {"seq_order"}}},
      {"future", {row(1, now + 600), row(2, now + 601)}, {{}, {"future_time"}}},
      {"before_forever", {row(1, 1788220799), row(2, 1788220800)}, {{"before_forever"}, {}}},
      {"backwards", {row(1, kT + 100), row(2, kT + 50), row(3, kT + 70)}, {{}, {"time_backwards"}, {}}},
      {"all_three_times", {row(1, now + 10), row(2, -5)}, {{}, {"before_forever", "time_backwards"}}},
      {"missing_time",
       {R"({"seq":1,"serverTime":1790000000.0})", R"({"seq":2})", R"({"seq":3,"serverTime":9223372036854775808})"},
       {{"missing_server_time"}, {"missing_server_time"}, {"missing_server_time"}}},
      {"reasons",
       {row(1, kT, R"(,"reason":"quest_start")"), row(2, kT, R"(,"reason":"Login")"), row(3, kT, R"(,"reason":"")"),
        row(4, kT, R"(,"reason":3)")},
       {{}, {"unknown_reason"}, {"unknown_reason"}, {"unknown_reason"}}},
      {"secret", {row(1, kT, R"(,"secret":null)")}, {{"secret_fields"}}},
      {"order", {row(2, kT), row(1, now + 700, R"(,"reason":"x","secret":1,"corpse":{"guid":"x","hasLoot":true})")},
       {{}, {"seq_order", "future_time", "unknown_reason", "secret_fields", "guid_shape", "corpse_has_loot"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveBuilder b;
    for (const auto& r : c.rows) b.add(r);
    SealedSave sealed = seal(b.build());
    ASSERT_EQ(sealed.rows.size(), c.reasons.size());
    for (std::size_t i = 0; i < c.reasons.size(); ++i) EXPECT_EQ(reasons_of(sealed, i), c.reasons[i]) << "row " << i;
  }
}

// A version 4 save can also carry old rows under "snaps". They come first in the result, skip the
// checks on time, reason and secret fields, and do not count as predecessors for the sequence.
TEST(Seal, LegacyRowsSkipTheChainedRules) {
  SaveBuilder b;
  b.add(row(1, kT));
  b.extra["snaps"] = Json::array({Json{{"seq", 9u}, {"serverTime", 5.0}, {"secret", nullptr}, {"reason", "x"}}});
  SealedSave sealed = seal(b.build());
  ASSERT_EQ(sealed.rows.size(), 2u);
  EXPECT_EQ(reasons_of(sealed, 0), std::vector<std::string>{"legacy_unsealed"});
  EXPECT_EQ(reasons_of(sealed, 1), std::vector<std::string>{});  // seq 1 after a legacy 9 is fine
  EXPECT_EQ(sealed.summary["legacy_rows"], 1u);
}

TEST(Seal, FlagsCountOccurrencesAndHold) {
  SaveBuilder b;
  // Two bad GUIDs in one row make guid_shape count 2, since flags count reasons and not rows.
  b.add(row(1, kT, R"(,"corpse":{"guid":"x"},"vendor":{"npc":"y"})"));
  b.add(row(2, kT, R"(,"reason":"nope")"));
  b.extra["addon"] = "4.0.1";
  b.extra["encodeFailures"] = 3u;
  SealedSave sealed = seal(b.build());
  EXPECT_EQ(sealed.summary["flags"], Json({{"guid_shape", 2u}, {"unknown_reason", 1u}}));
  EXPECT_EQ(sealed.summary["hold"], true);
  EXPECT_EQ(sealed.summary["addon"], "4.0.1");
  EXPECT_EQ(sealed.summary["encode_failures"], 3u);

  // unknown_reason and secret_fields are recorded but do not hold a save. The hold above therefore
  // comes from guid_shape.
  SaveBuilder soft;
  soft.add(row(1, kT, R"(,"reason":"nope","secret":0)"));
  EXPECT_EQ(seal(soft.build()).summary["hold"], false);
}

// Contribution keys.

constexpr const char* kGiver = "Creature-0-1403-0-12-448-0000ABCDEF";

TEST(Keys, GuidIdInRange) {
  using quorvel::collection::guid_id_in_range;
  struct Case {
    const char* guid;
    const char* kind;
    std::uint64_t max;
    bool found;
    std::uint64_t id;
  };
  // The id must be plain digits, above 0 and at most max, which is itself allowed. Leading zeros
  // are dropped, so 000448 gives 448, but a plus sign is refused. Twenty nines do not fit in 64
  // bits and are not found even with the largest max, so an overflow can't wrap into a valid id.
  const std::vector<Case> cases = {
      {kGiver, "Creature", 9999999, true, 448},
      {"Creature-0-1403-0-12-000448-0", "Creature", 9999999, true, 448},
      {"Creature-0-1403-0-12-0-0", "Creature", 9999999, false, 0},
      {"Creature-0-1403-0-12-10000000-0", "Creature", 9999999, false, 0},
      {"Creature-0-1403-0-12-9007199254740991-0", "Creature", 9007199254740991ull, true, 9007199254740991ull},
      {"Creature-0-1403-0-12-99999999999999999999-0", "Creature", UINT64_MAX, false, 0},
      {kGiver, "GameObject", 9999999, false, 0},
      {"Vehicle-0-1403-0-12-448-0000ABCDEF", "Creature", 9999999, false, 0},
      {"Creature-0-1403-0-12-448-0000ABCDEF-1", "Creature", 9999999, false, 0},
      {"Creature-0-1403-0-12-+448-0", "Creature", 9999999, false, 0},
  };
  for (const Case& c : cases) {
    auto got = guid_id_in_range(c.guid, c.kind, c.max);
    EXPECT_EQ(got.found, c.found) << c.guid;
    if (c.found) {
      EXPECT_EQ(got.id, c.id) << c.guid;
    }
  }
}

Json keys_of(const std::vector<std::string>& rows, bool only_after = false, std::uint64_t since = 0,
             bool sealable = true) {
  SaveBuilder b;
  for (const auto& r : rows) b.add(r);
  // Keys are empty for a save that can't be sealed, so a test expecting an empty set could pass
  // for the wrong reason. Checking the seal result first rules that out.
  EXPECT_EQ(seal_v4_rows(b.build(), kNow).has_value(), sealable);
  return quorvel::collection::keys_to_json(quorvel::collection::collect_keys(b.build(), kNow, only_after, since));
}

TEST(Keys, CollectsFromTrustedRows) {
  const std::string npc = std::string(R"(,"target":{"guid":")") + kGiver + R"(","name":"Hogger"},"zone":{"zone":"Elwynn Forest"})";
  const std::string quest = std::string(R"(,"reason":"quest_start","quest":{"id":1234,"npc":")") + kGiver + R"("})";
  // Encounter 2001 gives no key because its one unit has npc 0, while 2000 has a unit with a
  // usable id.
  const std::string boss = R"(,"tally":{"encounters":[{"id":2000,"units":[{"npc":448}]},{"id":2001,"units":[{"npc":0}]}]})";
  const std::string object = R"(,"build":"1.15.7.60000","loot":{"source":"GameObject-0-1403-0-12-1617-0000ABCDEF"})";
  // Each row supplies a different kind of key. The quest key joins quest id, giver id and the end
  // of the reason: 1234, 448 and quest_start become "1234:448:start".
  Json all = keys_of({row(1, kT, npc), row(2, kT, quest), row(3, kT, boss), row(4, kT, object)});
  EXPECT_EQ(all.dump(),
            R"({"bosses":[2000],"npcs":[448],"objects":[1617],"quests":["1234:448:start"],"zones":["Elwynn Forest"]})");

  // Rows with a holding section reason give nothing; a chain break alone still counts.
  Json held = keys_of({row(1, kT, npc + R"(,"corpse":{"guid":"bad"})")});
  EXPECT_EQ(held["npcs"], Json::array());
  EXPECT_EQ(held["zones"], Json::array());

  // The broken chain puts the save on hold, yet the npc key is still collected.
  SaveBuilder broken;
  broken.add(row(1, kT, npc)).tamper(0, "ffffffff");
  auto keys = quorvel::collection::collect_keys(broken.build(), kNow, false, 0);
  EXPECT_EQ(keys.npcs, (std::set<std::uint64_t>{448}));

  // only_after: seq must be above since.
  EXPECT_EQ(keys_of({row(40, kT, npc)}, true, 40)["npcs"], Json::array());
  EXPECT_EQ(keys_of({row(41, kT, npc)}, true, 40)["npcs"], Json::array({448u}));
  // A row without seq can't be shown to be newer, so with only_after set it gives nothing, even
  // for a since of 0.
  EXPECT_EQ(keys_of({R"({"serverTime":1790000000,"target":{"guid":")" + std::string(kGiver) + R"(","name":"x"}})"}, true, 0)["npcs"],
            Json::array());
}

TEST(Keys, RefusedShapes) {
  struct Case {
    const char* name;
    std::string more;
    const char* set;
    // False for a case whose row makes the whole save fail to seal.
    bool sealable = true;
  };
  // Names of this length refuse the save, not just the key.
  const std::string long_name(257, 'n');
  // Keys follow stricter rules than the row checks. A Vehicle GUID is a valid corpse there but
  // gives no npc key, and quest id 10000000 is within the row limit but too big for a key. The
  // last GUID part may not have 17 hex digits or a "g". A loot source gives no object key if the
  // row has no build or if "mixed" is present, even as false.
  const std::vector<Case> cases = {
      {"no_name", std::string(R"(,"target":{"guid":")") + kGiver + R"("})", "npcs"},
      {"long_name", std::string(R"(,"target":{"guid":")") + kGiver + R"(","name":")" + long_name + R"("})", "npcs", false},
      {"vehicle", R"(,"target":{"guid":"Vehicle-0-1403-0-12-448-0000ABCDEF","name":"x"})", "npcs"},
      {"long_tail", R"(,"target":{"guid":"Creature-0-1403-0-12-448-0000ABCDEF0123456","name":"x"})", "npcs"},
      {"tail_g", R"(,"target":{"guid":"Creature-0-1403-0-12-448-0000ABCDEg","name":"x"})", "npcs"},
      {"quest_done", std::string(R"(,"reason":"quest_done","quest":{"id":1234,"npc":")") + kGiver + R"("})", "quests"},
      {"quest_id_big", std::string(R"(,"reason":"quest_end","quest":{"id":10000000,"npc":")") + kGiver + R"("})", "quests"},
      {"fishing", R"(,"build":"1.15.7.1","loot":{"fishing":true,"source":"GameObject-0-1-0-1-1617-0"})", "objects"},
      {"mixed", R"(,"build":"1.15.7.1","loot":{"mixed":false,"source":"GameObject-0-1-0-1-1617-0"})", "objects"},
      {"no_build", R"(,"loot":{"source":"GameObject-0-1-0-1-1617-0"})", "objects"},
  };
  for (const Case& c : cases) {
    Json keys = keys_of({row(1, kT, c.more)}, false, 0, c.sealable);
    EXPECT_EQ(keys[c.set], Json::array()) << c.name;
  }
  // The same kind of row with quest_end and a small id does give a key, which shows that the quest
  // cases above fail for their own reasons and not for their shape.
  EXPECT_EQ(keys_of({row(1, kT, std::string(R"(,"reason":"quest_end","quest":{"id":9,"npc":")") + kGiver + R"("})")})["quests"],
            Json::array({"9:448:end"}));
}

// All five lists are present even without keys. A save of version 9 can't be sealed, and the
// caller gets the same empty result from collect_keys, with no error to tell the two apart.
TEST(Keys, EmptyAndUnsealable) {
  const std::string empty = R"({"bosses":[],"npcs":[],"objects":[],"quests":[],"zones":[]})";
  EXPECT_EQ(quorvel::collection::keys_to_json({}).dump(), empty);
  Json broken = {{"version", 9u}};
  EXPECT_EQ(quorvel::collection::keys_to_json(quorvel::collection::collect_keys(broken, kNow, false, 0)).dump(), empty);
}

}  // namespace
