/*
 * Checks which saves and observations the collection validators accept, and the exact message
 * given for the first problem found in the rest. Two tables of cases drive the parameterized
 * tests. The first holds whole saves as Lua text, which go through parse_saved_table and then
 * validate_saved_table. The second holds single observations as JSON, which go straight to
 * validate_observation. The two plain tests at the end call the key and locale helpers directly.
 * Some inputs break two rules at once, so the expected message also fixes the order of the checks.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "collection/saved_table.hpp"
#include "support/json_cases.hpp"
#include "support/json_forms.hpp"

namespace {

using quorvel::collection::any_key_not_unsigned;
using quorvel::collection::Json;
using quorvel::collection::locale_is_invalid;
using quorvel::collection::parse_saved_table;
using quorvel::collection::validate_observation;
using quorvel::collection::validate_saved_table;
using quorvel::test_support::validation_is;
using quorvel::test_support::repeat;
using quorvel::test_support::text_of;
using quorvel::test_support::with;

// ---- Saves, written as the collector writes them --------------------------------------------------

using Members = std::map<std::string, std::optional<std::string>>;

// A version-3 save with an empty `snaps`; `changes` replaces members (Lua text) or, with nullopt,
// leaves them out.
std::string save(const Members& changes = {}) {
  // These defaults alone form an accepted version-3 save, so a case that changes one member fails
  // only because of that member. The values are Lua source: a string carries its own quotes, while
  // a number such as 16001 stands bare.
  Members members = {{"version", "3"},
                     {"build", "\"1.15.7.61582\""},
                     {"interface", "16001"},
                     {"snaps", "{}"}};
  // Assignment through [] both replaces a default and adds a new member such as `crypto`. An
  // insert would keep the default, and a case that changes `build` would then test nothing.
  for (const auto& [key, value] : changes) members[key] = value;
  std::string text = "QuorvelDB = {\n";
  // The map iterates in key order, so the text lists build, interface, snaps, version, whatever
  // order a case names them in. A case therefore can't test how members are ordered in the text.
  for (const auto& [key, value] : members) {
    // A nullopt value writes no line at all, which is how a case makes a member absent rather than
    // empty. The value is pasted as it is: `1` for build gives `["build"] = 1,`, a number, while
    // `"\"3\""` for version gives a string. Lua allows the comma after the last member.
    if (value) text += "  [\"" + key + "\"] = " + *value + ",\n";
  }
  return text + "}\n";
}

// The version-4 members of a save with no rows.
Members v4(Members changes = {}) {
  // These are laid over the defaults of save(), so build and interface still come from there. The
  // nullopt for `snaps` has to stay in the map: without the entry, save() would write its own
  // empty `snaps`.
  Members members = {{"version", "4"},
                     {"snaps", std::nullopt},
                     {"install", "\"1700000000-42\""},
                     {"chainBase", "\"0123abcd\""},
                     {"rows", "{}"},
                     {"hashes", "{}"}};
  // The caller's changes go in last and win over the version-4 members. For example, `install` set
  // to nullopt drops the install id, and a value for `snaps` brings that member back. The result
  // is still a set of changes, to be passed on to save().
  for (const auto& [key, value] : changes) members[key] = value;
  return members;
}

// Builds a positional Lua table by repeating one entry: lua_list(2, "1") gives `{1,1,}` and a
// count of 0 gives `{}`. The trailing comma adds no element in Lua, so the list has exactly
// `count` entries. The tests for the 10000 limit depend on that.
std::string lua_list(std::size_t count, const std::string& entry) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) text += entry + ",";
  return text + "}";
}

// The count covers only the bytes between the quotes, so quoted(128) is 130 characters of Lua text
// but a value of 128 bytes. A fill of a quote or a backslash would break that count, because Lua
// reads those specially.
std::string quoted(std::size_t bytes, char fill = 'a') { return std::string("\"").append(bytes, fill).append("\""); }

struct SaveCase {
  // Becomes the last part of the gtest name, so it must be unique within its table and use only
  // ASCII letters, digits and underscores.
  const char* name;
  // The whole save as Lua source, not yet parsed. It has to be valid Lua even in the cases that
  // are rejected, because the test stops if parsing fails.
  std::string text;
  std::string message;  // empty: accepted
};

// gtest finds this through argument-dependent lookup, so it must stay in the same namespace as
// SaveCase. Without it, gtest would print the raw bytes of the struct when it lists or reports a
// case.
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

// Cases follow the order of the checks. A save with 10001 snaps and no install id reports the
// count, so the count comes before the version-4 container. A save with no install id and a
// numeric build reports the install id, so the container comes before the build. A bad locale is
// reported ahead of a bad observation. When a check is moved, these double-fault cases are the
// ones that change their message.
std::vector<SaveCase> save_cases() {
  // Limits are tested on both sides. `1.1.1.` is 6 bytes, so 58 nines make a build of 64 bytes,
  // which passes, and 59 make 65, which fails. A `seq` is compared with the last one seen, even
  // across rows without one: 5, none, 4 fails, while 1, none, 2 passes. A first `seq` of 0 fails
  // as not increasing, but -1 fails as invalid. An empty Lua table passes where a list is
  // expected, as for `snaps` or loot `items`, and fails where an object is, as for `gossip`.
  return {
      {"minimal", save(), ""},
      // version
      {"version_float", save({{"version", "4.0"}}), "Unsupported collector version"},
      {"version_5", save({{"version", "5"}}), "Unsupported collector version"},
      {"version_0", save({{"version", "0"}}), "Unsupported collector version"},
      {"version_1", save({{"version", "1"}}), ""},
      {"version_string", save({{"version", "\"3\""}}), "Unsupported collector version"},
      {"version_absent", save({{"version", std::nullopt}}), "Unsupported collector version"},
      // snaps
      {"v3_without_snaps", save({{"snaps", std::nullopt}}), "snaps must be a list"},
      {"v4_without_snaps", save(v4()), ""},
      {"v4_snaps_not_list", save(v4({{"snaps", "\"x\""}})), "snaps must be a list"},
      {"snaps_keyed_table", save({{"snaps", "{[\"a\"]={[\"seq\"]=1}}"}}), "snaps must be a list"},
      {"snaps_10000", save({{"snaps", lua_list(10000, "{[\"a\"]=1}")}}), ""},
      {"snaps_10001", save({{"snaps", lua_list(10001, "{[\"a\"]=1}")}}), "Too many observations"},
      {"v4_snaps_10001_before_container", save(v4({{"snaps", lua_list(10001, "1")}, {"install", std::nullopt}})),
       "Too many observations"},
      // the version-4 container, before the save's own members
      {"v4_container_message_unchanged", save(v4({{"install", std::nullopt}, {"build", "1"}})),
       "Missing install id"},
      {"v4_rows_counted", save(v4({{"rows", lua_list(10001, "\"QQ==\"")}})), "Too many observations"},
      {"v3_container_not_checked", save({{"install", "5"}}), ""},
      // build
      {"build_absent", save({{"build", std::nullopt}}), "Missing reported build"},
      {"build_number", save({{"build", "1"}}), "Missing reported build"},
      {"build_three_runs", save({{"build", "\"1.15.7\""}}), "Invalid reported build"},
      {"build_five_runs", save({{"build", "\"1.15.7.61582.1\""}}), "Invalid reported build"},
      {"build_trailing_dot", save({{"build", "\"1.2.3.\""}}), "Invalid reported build"},
      {"build_four_and_trailing_dot", save({{"build", "\"1.2.3.4.\""}}), "Invalid reported build"},
      {"build_empty_run", save({{"build", "\"1..3.4\""}}), "Invalid reported build"},
      {"build_letter", save({{"build", "\"1.a.3.4\""}}), "Invalid reported build"},
      {"build_leading_zeros", save({{"build", "\"01.002.3.4\""}}), ""},
      {"build_64_bytes", save({{"build", "\"1.1.1." + std::string(58, '9') + "\""}}), ""},
      {"build_65_bytes", save({{"build", "\"1.1.1." + std::string(59, '9') + "\""}}), "Invalid reported build"},
      // interface
      {"interface_float", save({{"interface", "16001.0"}}), "Unsupported interface"},
      {"interface_other", save({{"interface", "16000"}}), "Unsupported interface"},
      {"interface_absent", save({{"interface", std::nullopt}}), "Unsupported interface"},
      // crypto
      {"crypto_empty", save({{"crypto", "\"\""}}), "Invalid crypto tag"},
      {"crypto_128", save({{"crypto", quoted(128)}}), ""},
      {"crypto_129", save({{"crypto", quoted(129)}}), "Invalid crypto tag"},
      {"crypto_number", save({{"crypto", "1"}}), "Invalid crypto tag"},
      // locale
      {"locale_enUS", save({{"locale", "\"enUS\""}}), ""},
      {"locale_ENus", save({{"locale", "\"ENus\""}}), ""},
      {"locale_dash", save({{"locale", "\"en-US\""}}), "Invalid locale"},
      {"locale_three", save({{"locale", "\"enU\""}}), "Invalid locale"},
      {"locale_accent", save({{"locale", "\"\\195\\169nUS\""}}), "Invalid locale"},
      {"locale_before_observations", save({{"locale", "\"x\""}, {"snaps", "{5}"}}), "Invalid locale"},
      // observations
      {"observation_number", save({{"snaps", "{5}"}}), "Each observation must be an object"},
      {"observation_empty_table", save({{"snaps", "{{}}"}}), "Each observation must be an object"},
      {"seq_gap_allowed", save({{"snaps", "{{[\"seq\"]=1},{[\"a\"]=1},{[\"seq\"]=2}}"}}), ""},
      {"seq_repeated", save({{"snaps", "{{[\"seq\"]=2},{[\"seq\"]=2}}"}}), "Sequences must increase"},
      {"seq_decreasing", save({{"snaps", "{{[\"seq\"]=5},{[\"a\"]=1},{[\"seq\"]=4}}"}}), "Sequences must increase"},
      {"seq_zero_first", save({{"snaps", "{{[\"seq\"]=0}}"}}), "Sequences must increase"},
      {"seq_negative", save({{"snaps", "{{[\"seq\"]=-1}}"}}), "Invalid sequence"},
      {"seq_float", save({{"snaps", "{{[\"seq\"]=1.0}}"}}), "Invalid sequence"},
      {"observation_message_unchanged", save({{"snaps", "{{[\"seq\"]=1,[\"loot\"]={}}}"}}), "loot must be an object"},
      {"loot_items_empty_table", save({{"snaps", "{{[\"loot\"]={[\"items\"]={}}}}"}}), ""},
      {"gossip_empty_table", save({{"snaps", "{{[\"gossip\"]={}}}"}}), "gossip must be an object"},
      {"second_observation_checked", save({{"snaps", "{{[\"seq\"]=1},{[\"seq\"]=2,[\"time\"]=\"\"}}"}}),
       "Invalid observation time"},
  };
}

// Holds no state of its own; it ties the suite to SaveCase and gets GetParam() from the gtest
// base.
class SaveTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveTest, ValidatesInOrder) {
  const SaveCase& c = GetParam();
  const auto parsed = parse_saved_table(c.text);
  // Must be an ASSERT: it ends the test before the result is dereferenced below. A slip in a
  // case's Lua text then shows up as a parse error and not as a puzzling validation message.
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // The full message is compared, not just acceptance, so a save rejected for the wrong reason
  // fails too. Rewording a message in the validator means changing the matching cases here.
  EXPECT_TRUE(validation_is(validate_saved_table(*parsed), c.message));
}

// The lambda replaces gtest's default numeric suffix with the case name, giving names such as
// Saves/SaveTest.ValidatesInOrder/minimal. One case can then be picked with a filter, and adding a
// row doesn't rename the others.
INSTANTIATE_TEST_SUITE_P(Saves, SaveTest, ::testing::ValuesIn(save_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Observations --------------------------------------------------------------------------------

struct ObservationCase {
  const char* name;
  // Held as parsed JSON, so a case can tell `{}` from `[]` and can use null. In the saves above,
  // an empty Lua table is written the same way for both.
  Json observation;
  std::string message;  // empty: accepted
};

void PrintTo(const ObservationCase& c, std::ostream* os) { *os << c.name; }

// Sections are checked in a fixed order, whatever order the JSON text has.
// `{"quest":{},"vendor":{}}` names quest first but reports the vendor's missing npc. Likewise loot
// is reported before corpse, zone before target, and a bad target before a bad `gossip`, which
// belongs to the further sections.
std::vector<ObservationCase> observation_cases() {
  // The smallest item that both loot and vendor lists accept. Repeating it for the list limits
  // leaves the length as the only thing that can be wrong: 30 and 31 for loot, 200 and 201 for
  // vendors.
  const Json item = Json::parse(R"({"id":1})");
  // Integer checks go by the JSON type, not the value: a `stack` of 1.0 is rejected though it is
  // whole, while player coordinates take 0.5, -3 and 7 alike. Negative numbers pass only where
  // signed values are allowed, such as `avail` -1 or target level -3. `avail` must also fit a
  // signed 64-bit integer: 9223372036854775807 passes and one more fails. Optional members may be
  // absent, but null counts as present and wrong. Loot `items` and vendor `cost` accept an empty
  // object in place of an empty list.
  return {
      {"empty", Json::object(), ""},
      {"not_object", Json::array({1}), "Each observation must be an object"},
      {"seq_string", Json::parse(R"({"seq":"1"})"), "Invalid sequence"},
      {"seq_null", Json::parse(R"({"seq":null})"), "Invalid sequence"},
      {"time_64", with("{}", "/time", text_of(64)), ""},
      {"time_65", with("{}", "/time", text_of(65)), "Invalid observation time"},
      {"time_empty", Json::parse(R"({"time":""})"), "Invalid observation time"},
      {"build_valid", Json::parse(R"({"build":"1.15.7.61582"})"), ""},
      {"build_three_runs", Json::parse(R"({"build":"1.15.7"})"), "Invalid row build"},
      {"build_number", Json::parse(R"({"build":1})"), "Invalid row build"},
      // core sections must be objects, player first
      {"player_list", Json::parse(R"({"player":[],"loot":5})"), "player must be an object"},
      {"target_string", Json::parse(R"({"target":"x"})"), "target must be an object"},
      {"zone_null", Json::parse(R"({"zone":null})"), "zone must be an object"},
      {"loot_empty_list", Json::parse(R"({"loot":[]})"), "loot must be an object"},
      {"corpse_number", Json::parse(R"({"corpse":1})"), "corpse must be an object"},
      {"vendor_list", Json::parse(R"({"vendor":[1]})"), "vendor must be an object"},
      {"quest_bool", Json::parse(R"({"quest":true})"), "quest must be an object"},
      // loot
      {"loot_source_128", with(R"({"loot":{}})", "/loot/source", text_of(128)), ""},
      {"loot_source_129", with(R"({"loot":{}})", "/loot/source", text_of(129)), "loot.source must be a short string"},
      {"loot_source_before_coins", Json::parse(R"({"loot":{"source":"","coins":101}})"),
       "loot.source must be a short string"},
      {"loot_coins_100", Json::parse(R"({"loot":{"coins":100}})"), ""},
      {"loot_coins_101", Json::parse(R"({"loot":{"coins":101}})"), "loot.coins must be a small unsigned integer"},
      {"loot_slots_negative", Json::parse(R"({"loot":{"slots":-1}})"), "loot.slots must be a small unsigned integer"},
      {"loot_fishing", Json::parse(R"({"loot":{"fishing":1}})"), "loot.fishing must be a boolean"},
      {"loot_source_from_target", Json::parse(R"({"loot":{"sourceFromTarget":"yes"}})"),
       "loot.sourceFromTarget must be a boolean"},
      {"loot_items_30", with(R"({"loot":{}})", "/loot/items", repeat(item, 30)), ""},
      {"loot_items_31", with(R"({"loot":{}})", "/loot/items", repeat(item, 31)),
       "loot.items must be a list of at most 30 items"},
      {"loot_items_empty_object", Json::parse(R"({"loot":{"items":{}}})"), ""},
      {"loot_items_keyed", Json::parse(R"({"loot":{"items":{"a":1}}})"), "loot.items must be a list of at most 30 items"},
      {"loot_item_without_id", Json::parse(R"({"loot":{"items":[{"id":1},{"n":1}]}})"),
       "Each loot item needs an unsigned id"},
      {"loot_item_negative_id", Json::parse(R"({"loot":{"items":[{"id":-1}]}})"), "Each loot item needs an unsigned id"},
      {"loot_item_number", Json::parse(R"({"loot":{"items":[5]}})"), "Each loot item needs an unsigned id"},
      {"loot_item_n", Json::parse(R"({"loot":{"items":[{"id":1,"n":1.5}]}})"), "loot item n must be an unsigned integer"},
      {"loot_item_quest", Json::parse(R"({"loot":{"items":[{"id":1,"quest":"x"}]}})"),
       "loot item quest must be a boolean"},
      // corpse
      {"corpse_without_guid", Json::parse(R"({"corpse":{}})"), "corpse.guid must be a short string"},
      {"corpse_guid_129", with(R"({"corpse":{}})", "/corpse/guid", text_of(129)), "corpse.guid must be a short string"},
      {"corpse_has_loot", Json::parse(R"({"corpse":{"guid":"g","hasLoot":1}})"), "corpse.hasLoot must be a boolean"},
      {"corpse_can_loot", Json::parse(R"({"corpse":{"guid":"g","canLoot":null}})"), "corpse.canLoot must be a boolean"},
      // vendor
      {"vendor_without_npc", Json::parse(R"({"vendor":{}})"), "vendor.npc must be a short string"},
      {"vendor_count_500", Json::parse(R"({"vendor":{"npc":"n","count":500}})"), ""},
      {"vendor_count_501", Json::parse(R"({"vendor":{"npc":"n","count":501}})"),
       "vendor.count must be a small unsigned integer"},
      {"vendor_items_200", with(R"({"vendor":{"npc":"n"}})", "/vendor/items", repeat(item, 200)), ""},
      {"vendor_items_201", with(R"({"vendor":{"npc":"n"}})", "/vendor/items", repeat(item, 201)),
       "vendor.items must be a list of at most 200 items"},
      {"vendor_item_without_id", Json::parse(R"({"vendor":{"npc":"n","items":[{}]}})"),
       "Each vendor item needs an unsigned id"},
      {"vendor_item_price", Json::parse(R"({"vendor":{"npc":"n","items":[{"id":1,"price":-1}]}})"),
       "vendor item price must be an unsigned integer"},
      {"vendor_item_stack", Json::parse(R"({"vendor":{"npc":"n","items":[{"id":1,"stack":1.0}]}})"),
       "vendor item stack must be an unsigned integer"},
      {"vendor_item_currency", Json::parse(R"({"vendor":{"npc":"n","items":[{"id":1,"currency":"x"}]}})"),
       "vendor item currency must be an unsigned integer"},
      {"vendor_avail_negative", Json::parse(R"({"vendor":{"npc":"n","items":[{"id":1,"avail":-1}]}})"), ""},
      {"vendor_avail_signed_max",
       Json::parse(R"({"vendor":{"npc":"n","items":[{"id":1,"avail":9223372036854775807}]}})"), ""},
      {"vendor_avail_past_signed",
       Json::parse(R"({"vendor":{"npc":"n","items":[{"id":1,"avail":9223372036854775808}]}})"),
       "vendor item avail must be an integer"},
      {"vendor_avail_float", Json::parse(R"({"vendor":{"npc":"n","items":[{"id":1,"avail":1.0}]}})"),
       "vendor item avail must be an integer"},
      {"vendor_item_ext", Json::parse(R"({"vendor":{"npc":"n","items":[{"id":1,"ext":0}]}})"),
       "vendor item ext must be a boolean"},
      {"vendor_cost_5", with(R"({"vendor":{"npc":"n","items":[{"id":1}]}})", "/vendor/items/0/cost",
                             repeat(Json::parse(R"({"item":1,"n":2})"), 5)),
       ""},
      {"vendor_cost_6", with(R"({"vendor":{"npc":"n","items":[{"id":1}]}})", "/vendor/items/0/cost",
                             repeat(Json::object(), 6)),
       "vendor item cost must be a list of at most 5 entries"},
      {"vendor_cost_empty_object", Json::parse(R"({"vendor":{"npc":"n","items":[{"id":1,"cost":{}}]}})"), ""},
      {"vendor_cost_negative_item", Json::parse(R"({"vendor":{"npc":"n","items":[{"id":1,"cost":[{"item":-1}]}]}})"),
       "vendor cost entries need unsigned item and n"},
      {"vendor_cost_float_n", Json::parse(R"({"vendor":{"npc":"n","items":[{"id":1,"cost":[{"n":1.0}]}]}})"),
       "vendor cost entries need unsigned item and n"},
      {"vendor_cost_number", Json::parse(R"({"vendor":{"npc":"n","items":[{"id":1,"cost":[3]}]}})"),
       "vendor cost entries need unsigned item and n"},
      // quest
      {"quest_without_id", Json::parse(R"({"quest":{}})"), "quest.id must be an unsigned integer"},
      {"quest_id_negative", Json::parse(R"({"quest":{"id":-1}})"), "quest.id must be an unsigned integer"},
      {"quest_npc_empty", Json::parse(R"({"quest":{"id":1,"npc":""}})"), "quest.npc must be a short string"},
      {"quest_xp", Json::parse(R"({"quest":{"id":1,"xp":-5}})"), "quest.xp must be an unsigned integer"},
      {"quest_level", Json::parse(R"({"quest":{"id":1,"level":2.5}})"), "quest.level must be an unsigned integer"},
      // player
      {"player_numbers", Json::parse(R"({"player":{"x":0.5,"y":-3,"z":7,"uiX":0,"uiY":1.0,"map":1,"uiMapID":1415}})"),
       ""},
      {"player_x_string", Json::parse(R"({"player":{"x":"1"}})"), "player.x must be a finite number"},
      {"player_ui_map_id", Json::parse(R"({"player":{"uiMapID":-1}})"), "player.uiMapID must be an unsigned integer"},
      // zone
      {"zone_256", with(R"({"zone":{}})", "/zone/zone", text_of(256)), ""},
      {"zone_257", with(R"({"zone":{}})", "/zone/zone", text_of(257)), "zone.zone must be a short string"},
      {"zone_instance_info_type", Json::parse(R"({"zone":{"instanceInfoType":""}})"),
       "zone.instanceInfoType must be a short string"},
      {"zone_in_instance", Json::parse(R"({"zone":{"inInstance":1}})"), "zone.inInstance must be a boolean"},
      // target
      {"target_name_empty", Json::parse(R"({"target":{"name":""}})"), "target.name must be a non-empty short string"},
      {"target_name_257", with(R"({"target":{}})", "/target/name", text_of(257)),
       "target.name must be a non-empty short string"},
      {"target_guid_129", with(R"({"target":{}})", "/target/guid", text_of(129)), "target.guid must be a short string"},
      {"target_level_negative", Json::parse(R"({"target":{"level":-3}})"), ""},
      {"target_level_fraction", Json::parse(R"({"target":{"level":3.5}})"), "target.level must be an integer"},
      {"target_class", Json::parse(R"({"target":{"class":""}})"), "target.class must be a short string"},
      {"target_class_id_64", Json::parse(R"({"target":{"classID":64}})"), ""},
      {"target_class_id_65", Json::parse(R"({"target":{"classID":65}})"),
       "target.classID must be a small unsigned integer"},
      {"target_anchored", Json::parse(R"({"target":{"anchored":"x"}})"), "target.anchored must be a boolean"},
      {"target_in_combat", Json::parse(R"({"target":{"inCombat":0}})"), "target.inCombat must be a boolean"},
      {"target_pos_list", Json::parse(R"({"target":{"pos":[]}})"), "target.pos must be an object"},
      // core sections in their order, then the further sections
      {"loot_before_corpse", Json::parse(R"({"corpse":{},"loot":{"coins":-1}})"),
       "loot.coins must be a small unsigned integer"},
      {"vendor_before_quest", Json::parse(R"({"quest":{},"vendor":{}})"), "vendor.npc must be a short string"},
      {"zone_before_target", Json::parse(R"({"target":{"name":""},"zone":{"zone":""}})"),
       "zone.zone must be a short string"},
      {"core_before_further", Json::parse(R"({"gossip":[],"target":{"classID":99}})"),
       "target.classID must be a small unsigned integer"},
      {"further_sections_checked", Json::parse(R"({"me":[]})"), "me must be an object"},
  };
}

// A separate fixture because the parameter type differs from SaveTest; it too keeps no state
// between cases.
class ObservationTest : public ::testing::TestWithParam<ObservationCase> {};

TEST_P(ObservationTest, ValidatesInOrder) {
  const ObservationCase& c = GetParam();
  // Only one observation is seen here, so rules that span rows, such as increasing sequences, are
  // covered by the save cases instead.
  EXPECT_TRUE(validation_is(validate_observation(c.observation), c.message));
}

// Names need to be unique only within one suite, so build_number and build_three_runs can appear
// in both tables.
INSTANTIATE_TEST_SUITE_P(Observations, ObservationTest, ::testing::ValuesIn(observation_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The helper answers true when something is wrong, so EXPECT_FALSE marks the accepted inputs.
TEST(AnyKeyNotUnsigned, LooksOnlyAtPresentListedKeys) {
  // `other` is negative but not in the list of keys, so it is ignored; 0 counts as unsigned.
  EXPECT_FALSE(any_key_not_unsigned({"item", "n"}, Json::parse(R"({"item":1,"n":0,"other":-1})")));
  // Absent keys are no fault. A caller that requires a key has to check for it separately.
  EXPECT_FALSE(any_key_not_unsigned({"item", "n"}, Json::object()));
  // One bad key is enough, even when the key listed before it is fine.
  EXPECT_TRUE(any_key_not_unsigned({"item", "n"}, Json::parse(R"({"item":1,"n":-1})")));
  // A null value counts as present and not unsigned, unlike a missing key; `n` is absent here and
  // plays no part.
  EXPECT_TRUE(any_key_not_unsigned({"item", "n"}, Json::parse(R"({"item":null})")));
  // 2.0 is stored as a floating-point number, so it fails even though its value is whole.
  EXPECT_TRUE(any_key_not_unsigned({"item"}, Json::parse(R"({"item":2.0})")));
}

// True means invalid here as well. Letter case is free: the save cases also accept `ENus`.
TEST(LocaleIsInvalid, AcceptsOnlyFourAsciiLetters) {
  EXPECT_FALSE(locale_is_invalid(Json("enUS")));
  EXPECT_FALSE(locale_is_invalid(Json("zhTW")));
  // Four characters long, so only the dash can cause the rejection.
  EXPECT_TRUE(locale_is_invalid(Json("en-U")));
  // Starts with a valid locale, which shows that the whole string must match and not just its
  // first four letters.
  EXPECT_TRUE(locale_is_invalid(Json("enUSx")));
  // The accented letter takes two bytes in UTF-8, so this string is exactly four bytes long. It
  // passes a length check and has to be caught by the ASCII letter check.
  EXPECT_TRUE(locale_is_invalid(Json("\xC3\xA9nU")));
  // A number is rejected for its type, even though it would print as four characters.
  EXPECT_TRUE(locale_is_invalid(Json(1234)));
  EXPECT_TRUE(locale_is_invalid(Json(nullptr)));
}

}  // namespace
