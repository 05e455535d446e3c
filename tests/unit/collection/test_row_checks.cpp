/*
 * Runs attach_section_reasons over small JSON rows and compares the reasons it appends, in order,
 * with a table of cases. The function also changes its input: it can remove the target section
 * from the row, so the test checks the row afterwards as well as the list. The table covers the
 * limits of each section, the GUID shapes and the order of the checks. Two separate tests show
 * that reasons already in the list stay in front and which GUID strings are well formed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "collection/seal.hpp"
#include "support/json_forms.hpp"

namespace {

using quorvel::collection::Json;
using quorvel::collection::SetAsideReason;

// Seven parts joined by hyphens. The sixth is the numeric id, here 448.
constexpr const char* kNpc = "Creature-0-1403-0-12-448-0000ABCDEF";

struct Case {
  const char* name;
  std::string row;  // JSON text of the row
  bool legacy;
  // The exact list, so both the order and the number of repeats matter.
  std::vector<std::string> reasons;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Puts the full GUID in place of each "NPC" in a row. The search starts again from the front after
// each replacement, which ends only because kNpc does not itself contain "NPC". The lowercase key
// "npc" is not touched.
std::string with_npc(std::string text) {
  for (std::size_t at = text.find("NPC"); at != std::string::npos; at = text.find("NPC")) text.replace(at, 3, kNpc);
  return text;
}

// Limits are tested on both sides where it matters: a vendor stack of 1000 passes and 1001 does
// not. Only integers are range-checked, so a loot id of 2000001.0 or a level of 101.0 gives no
// reason. A simtip without "of" acts as if it were 0, so part 3 is refused and part 0 is not.
// Target levels of -1 and 0 are accepted, while a quest level of 0 is out of range.
std::vector<Case> cases() {
  // A section gives a range reason once, however many items are wrong: two bad loot ids still make
  // one loot_range. The interact and gossip GUIDs share one guid_shape between them, but the tally
  // adds its own, which is why event_tally_and_capture expects two. A player or pet target in a
  // chained row is removed before its level and position are looked at, so level 500 and uiX 7 add
  // nothing. In a legacy row it is kept and reported as legacy_non_npc.
  return {
      {"clean_row", R"({"loot":{"source":"NPC","items":[{"id":1,"n":1}]},"target":{"guid":"NPC","level":100}})", false, {}},
      {"item_source", R"({"loot":{"source":"Item-1403-0-4000000A1B2C3D"}})", false, {}},
      {"item_three_parts", R"({"loot":{"source":"Item-1403-4000000A1B2C3D"}})", false, {"guid_shape"}},
      {"item_bad_hex", R"({"loot":{"source":"Item-1403-0-400G"}})", false, {"guid_shape"}},
      {"loot_range_once", R"({"loot":{"items":[{"id":5},{"id":6},{"id":2000001},{"id":9000000}]}})", false, {"loot_range"}},
      {"loot_count_zero", R"({"loot":{"items":[{"id":5,"n":0}]}})", false, {"loot_range"}},
      {"loot_float_id_unchecked", R"({"loot":{"items":[{"id":2000001.0}]}})", false, {}},
      {"vehicle_corpse", R"({"corpse":{"guid":"Vehicle-0-1403-0-12-448-0000ABCDEF","hasLoot":false}})", false, {}},
      {"pet_corpse", R"({"corpse":{"guid":"Pet-0-1403-0-12-448-0000ABCDEF"}})", false, {"guid_shape"}},
      {"empty_sixth_part", R"({"corpse":{"guid":"Creature-0-1403-0-12--0000ABCDEF"}})", false, {"guid_shape"}},
      {"letter_in_id", R"({"corpse":{"guid":"Creature-0-1403-0-12-44a-0000ABCDEF"}})", false, {"guid_shape"}},
      {"corpse_has_loot", R"({"corpse":{"guid":"NPC","hasLoot":true}})", false, {"corpse_has_loot"}},
      {"vendor_at_limits", R"({"vendor":{"npc":"NPC","items":[{"id":2000000,"stack":1000,"price":100000000}]}})", false, {}},
      {"vendor_stack", R"({"vendor":{"items":[{"stack":1001}]}})", false, {"vendor_range"}},
      {"vendor_price", R"({"vendor":{"items":[{"price":100000001}]}})", false, {"vendor_range"}},
      {"quest_at_limits", R"({"quest":{"id":10000000,"xp":1000000,"money":100000000,"level":100,"npc":"NPC"}})", false, {}},
      {"quest_id", R"({"quest":{"id":10000001}})", false, {"quest_range"}},
      {"quest_level_zero_and_bad_npc", R"({"quest":{"level":0,"npc":"x"}})", false, {"guid_shape", "quest_range"}},
      {"chained_player_target", R"({"target":{"guid":"Player-1403-0A1B2C3D","level":500,"pos":{"uiX":7}}})", false, {"player_target_removed"}},
      {"chained_pet_target", R"({"target":{"guid":"Pet-1-2"}})", false, {"player_target_removed"}},
      {"legacy_player_target", R"({"target":{"guid":"Player-1403-0A1B2C3D"}})", true, {"legacy_non_npc"}},
      {"chained_odd_target", R"({"target":{"guid":"Widget-1"}})", false, {"guid_shape"}},
      {"level_minus_one", R"({"target":{"level":-1}})", false, {}},
      {"level_zero", R"({"target":{"level":0}})", false, {}},
      {"level_minus_two", R"({"target":{"level":-2}})", false, {"level_range"}},
      {"level_101", R"({"target":{"level":101}})", false, {"level_range"}},
      {"level_float", R"({"target":{"level":101.0}})", false, {}},
      {"coords_pass", R"({"player":{"uiX":1,"uiY":0.0}})", false, {}},
      {"coords_over", R"({"player":{"uiX":1.0001,"uiY":-0.5}})", false, {"map_coord_range"}},
      {"target_coords", R"({"target":{"guid":"NPC","pos":{"uiY":-0.5}}})", false, {"map_coord_range"}},
      {"simtip_part_over_of", R"({"simtip":{"part":3,"of":2}})", false, {"capture_range"}},
      {"simtip_no_of", R"({"simtip":{"part":3}})", false, {"capture_range"}},
      {"simtip_zero_no_of", R"({"simtip":{"part":0}})", false, {}},
      {"simgear_slot_zero", R"({"simgear":{"gear":[{"slot":0}]}})", false, {"capture_range"}},
      {"simgear_slot_twenty", R"({"simgear":{"gear":[{"slot":20}]}})", false, {"capture_range"}},
      {"simgear_slot_19", R"({"simgear":{"gear":[{"slot":19,"item":10000000}]}})", false, {}},
      {"fish_ms", R"({"fish":{"ms":120001}})", false, {"capture_range"}},
      {"loot_skill", R"({"loot":{"skill":{"max":1001}}})", false, {"capture_range"}},
      {"spellbook_pet", R"({"spellbook":{"known":[1],"pet":[10000001]}})", false, {"capture_range"}},
      {"gossip_id_zero", R"({"gossip":{"npc":"NPC","active":[{"id":0}]}})", false, {"capture_range"}},
      {"band_sample", R"({"band":{"samples":[{"uiX":0.5,"uiY":2}]}})", false, {"capture_range"}},
      {"vignette_reach", R"({"tally":{"vignettes":[{"uiX":0.5,"reach":{"uiX":1.5}}]}})", false, {"capture_range"}},
      {"two_event_guids_once", R"({"interact":{"npc":"bad"},"gossip":{"npc":"bad"}})", false, {"guid_shape"}},
      {"event_tally_and_capture",
       R"({"interact":{"npc":"bad"},"gossip":{"npc":"bad"},"tally":{"objects":[{"guid":"bad"}],"kills":[{"npc":10000001}]}})",
       false, {"guid_shape", "guid_shape", "capture_range"}},
      {"guid_shape_from_every_section",
       R"({"loot":{"source":"a"},"corpse":{"guid":"b"},"vendor":{"npc":"c"},"quest":{"npc":"d"},"target":{"guid":"e"},"speech":{"npc":"f"},"tally":{"vignettes":[{"object":"g"}]}})",
       false, {"guid_shape", "guid_shape", "guid_shape", "guid_shape", "guid_shape", "guid_shape", "guid_shape"}},
      {"order_of_steps",
       R"({"player":{"uiX":2},"simtip":{"part":1},"target":{"guid":"NPC","level":200},"quest":{"id":0},"vendor":{"items":[{"id":0}]},"corpse":{"hasLoot":true},"loot":{"items":[{"n":1001}]}})",
       false, {"loot_range", "corpse_has_loot", "vendor_range", "quest_range", "level_range", "capture_range", "map_coord_range"}},
  };
}

class RowChecks : public testing::TestWithParam<Case> {};

// Runs one case from a fresh copy of its row, since the call may modify the row.
TEST_P(RowChecks, AppendsReasonsInOrder) {
  const Case& c = GetParam();
  Json row = Json::parse(with_npc(c.row));
  std::vector<SetAsideReason> reasons;
  quorvel::collection::attach_section_reasons(row, c.legacy, reasons);
  std::vector<std::string> got(reasons.begin(), reasons.end());
  EXPECT_EQ(got, c.reasons);
  // The target must be gone exactly when player_target_removed was given. The original text is
  // parsed again to tell a removed target from one that was not there at first, and "Widget-1"
  // shows that a badly shaped target is reported but stays.
  const bool removed = std::find(got.begin(), got.end(), "player_target_removed") != got.end();
  EXPECT_EQ(row.contains("target"), Json::parse(with_npc(c.row)).contains("target") && !removed);
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sections, RowChecks, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The caller may already have put reasons in the list, such as those from decoding or the chain,
// so the function must append and not clear or sort.
TEST(RowChecks, ExistingReasonsAreKept) {
  Json row = Json::parse(R"({"corpse":{"hasLoot":true}})");
  std::vector<SetAsideReason> reasons{"large_row", "chain_break"};
  quorvel::collection::attach_section_reasons(row, false, reasons);
  EXPECT_EQ(reasons, (std::vector<SetAsideReason>{"large_row", "chain_break", "corpse_has_loot"}));
}

TEST(Guids, Shapes) {
  using quorvel::collection::is_item_guid;
  using quorvel::collection::is_npc_guid;
  EXPECT_TRUE(is_npc_guid(kNpc));
  // Leading zeros in the id are fine, and the last part is not checked for hex here, unlike that
  // of an item GUID, where "400G" is refused.
  EXPECT_TRUE(is_npc_guid("GameObject-0-1403-0-12-007-x"));
  EXPECT_FALSE(is_npc_guid("Player-1403-0A1B2C3D"));
  // The trailing hyphen starts an eighth, empty part, and the number of parts has to be exact.
  EXPECT_FALSE(is_npc_guid("Creature-0-1403-0-12-448-0000ABCDEF-"));
  EXPECT_FALSE(is_npc_guid("creature-0-1403-0-12-448-0000ABCDEF"));
  EXPECT_TRUE(is_item_guid("Item-1403-0-4000000A1B2C3D"));
  // An item GUID has four parts. An empty one is refused, and so is a fifth in the next check.
  EXPECT_FALSE(is_item_guid("Item-1403--4000000A1B2C3D"));
  EXPECT_FALSE(is_item_guid("Item-1403-0-4000000A1B2C3D-1"));
}

}  // namespace
