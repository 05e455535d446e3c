/*
 * Checks how an observation's optional sections are validated: a table pairs JSON fragments with
 * the error each should give, and one parameterised test passes every row to
 * validate_observation_sections. Validation stops at the first failure, so a row with several
 * faults also pins the order in which things are checked. The tests after the table call the
 * smaller helpers directly, to show what a bare message cannot, such as borrowed entries and the
 * null result for a missing member. The last test takes text through encoding and decoding before
 * validating it, because empty lists become objects on that path and change the verdict.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "collection/saved_table.hpp"
#include "collection/v4.hpp"
#include "support/json_cases.hpp"
#include "support/json_forms.hpp"
#include "support/v4_rows.hpp"

namespace {

using quorvel::collection::bands_invalid;
using quorvel::collection::decode_v4_row;
using quorvel::collection::is_bool_map;
using quorvel::collection::is_number_map;
using quorvel::collection::Json;
using quorvel::collection::kRowCap;
using quorvel::collection::require_object;
using quorvel::collection::require_object_list;
using quorvel::collection::validate_observation;
using quorvel::collection::validate_observation_sections;
using quorvel::test_support::validation_is;
using quorvel::test_support::encode_v4_row;
using quorvel::test_support::repeat;
using quorvel::test_support::text_of;
using quorvel::test_support::with;

// One row of the table. The row is handed to the test as its parameter, so it must stay copyable,
// and adding a field means touching the initialisers in cases(), which fill the members by
// position.
struct SectionCase {
  // Becomes the last part of the generated test name, so it has to be unique in the table and made
  // of letters, digits and underscores; GoogleTest refuses duplicates and other characters when it
  // registers the tests. A plain pointer is enough because the rows use string literals, which
  // outlive every copy of the row.
  const char* name;
  // Holds just the sections a row is about. A missing section is no error, as the row with an
  // empty object shows, so everything left out of a fragment has no effect on its result.
  Json observation;
  // The expected text is a dotted path followed by the broken rule. List positions are not part of
  // the path: a second gossip.active entry with level 1.5 is still reported as
  // gossip.active.level. Keys of a keyed object do appear, as in sim.talents.legacy.Arcane.id,
  // where Arcane comes from the data.
  std::string message;  // empty: accepted
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// SectionCase. Without it a failing parameter would be printed as raw bytes. Writing the name
// alone also keeps rows with hundreds of list entries from flooding the log.
void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

// Throws on malformed text. The table is built in one go, so a typo in a single fragment stops all
// of its rows from being registered instead of failing one case. Whole numbers without a sign come
// out as unsigned, negative ones as signed, and 1.0 as floating point, which is why 1.0 is usable
// as a bad value for loot.item.
Json parse(std::string_view text) { return Json::parse(text); }

// `count` objects {key: value}.
Json objects(std::size_t count, const char* key = "id", const Json& value = 1u) {
  // The key and value are chosen so that the entries are valid for the list under test. An
  // over-long list then fails on its count and not on a missing member: tally.kills needs npc, so
  // its 60 and 61 entry rows pass "npc", while taxi.nodes needs id and can use the default. The
  // default is 1u, not 1, so that the number is stored as unsigned, the same kind that parsing the
  // text 1 produces.
  return repeat(Json::object({{key, value}}), count);
}

// `count` distinct members name -> value.
Json members(std::size_t count, const Json& value) {
  // Starting from an explicit object matters for a count of zero, where the loop never runs: a
  // default-constructed Json would stay null and would not be an empty map.
  Json object = Json::object();
  // The index keeps the names distinct. A repeated name would overwrite the earlier member and
  // leave the object smaller than asked for. For example, a count of 4 gives m0, m1, m2 and m3,
  // one more than trainer.filters may hold, and a count of 17 gives m0 to m16, one more than the
  // stats of a simgear entry may hold.
  for (std::size_t i = 0; i < count; ++i) object[std::string("m").append(std::to_string(i))] = value;
  return object;
}

const Json kId = Json::object({{"id", 1u}});

// Limits are mostly pinned by neighbouring rows, one at the limit and one just past it: 30 gossip
// options pass and 31 fail, a gossip text of 2000 bytes passes and 2001 fails. When a limit
// changes, both rows and the number quoted in the message must change together. Similar members
// can follow different rules on purpose of the table: tally.kills.lo must be unsigned, while
// tally.seen.lo accepts -5. An oversized speech.kind or fish.outcome is reported as not being a
// short string, so length is tested before the list of known words.
std::vector<SectionCase> cases() {
  // An empty list and an empty object are interchangeable for some members but not for others.
  // quest.rep and gossip.options take {} as an empty list, and trainer.filters, sim.sheet and the
  // simgear stats take [] as an empty map. A section itself, loot.skill, fish.skill and the
  // talents' legacy member reject [] with "must be an object". Null does not count as absent:
  // interact.type set to null is reported as a wrong type, not as missing, and gossip.options set
  // to null is reported as a bad list. Unknown sections and unknown members are ignored.
  return {
      {"empty", Json::object(), ""},
      // 1-4: the further members of player, target, loot and quest
      {"player_facing", parse(R"({"player":{"facing":1.5}})"), ""},
      {"player_facing_string", parse(R"({"player":{"facing":"n"}})"), "player.facing must be a finite number"},
      {"target_health_max", parse(R"({"target":{"healthMax":"x"}})"), "target.healthMax must be a finite number"},
      {"target_reaction", parse(R"({"target":{"reaction":-1}})"), "target.reaction must be an unsigned integer"},
      {"target_bands", parse(R"({"target":{"bands":"01101"}})"), ""},
      {"target_bands_four", parse(R"({"target":{"bands":"0110"}})"), "target.bands must be five 0/1 digits"},
      {"target_bands_digit_2", parse(R"({"target":{"bands":"01102"}})"), "target.bands must be five 0/1 digits"},
      {"target_bands_number", parse(R"({"target":{"bands":11011}})"), "target.bands must be five 0/1 digits"},
      {"loot_spell", parse(R"({"loot":{"spell":-1}})"), "loot.spell must be an unsigned integer"},
      {"loot_item", parse(R"({"loot":{"item":1.0}})"), "loot.item must be an unsigned integer"},
      {"loot_from_item", parse(R"({"loot":{"fromItem":1}})"), "loot.fromItem must be a boolean"},
      {"loot_skill_list", parse(R"({"loot":{"skill":[]}})"), "loot.skill must be an object"},
      {"loot_skill_rank", parse(R"({"loot":{"skill":{"rank":-1}}})"), "loot.skill.rank must be an unsigned integer"},
      {"loot_skill_mod_negative", parse(R"({"loot":{"skill":{"mod":-3,"line":186}}})"), ""},
      {"loot_skill_mod_fraction", parse(R"({"loot":{"skill":{"mod":1.5}}})"), "loot.skill.mod must be an integer"},
      {"quest_rep_20", with(R"({"quest":{"id":1}})", "/quest/rep", repeat(text_of(160), 20)), ""},
      {"quest_rep_21", with(R"({"quest":{"id":1}})", "/quest/rep", repeat("r", 21)),
       "quest.rep must be a list of at most 20 valid values"},
      {"quest_rep_161_bytes", with(R"({"quest":{"id":1}})", "/quest/rep", repeat(text_of(161), 1)),
       "quest.rep must be a list of at most 20 valid values"},
      {"quest_rep_empty_string", parse(R"({"quest":{"id":1,"rep":[""]}})"),
       "quest.rep must be a list of at most 20 valid values"},
      {"quest_rep_empty_object", parse(R"({"quest":{"id":1,"rep":{}}})"), ""},
      {"quest_rep_string", parse(R"({"quest":{"id":1,"rep":"x"}})"), "quest.rep must be a list of at most 20 valid values"},
      // 5 me
      {"me_list", parse(R"({"me":[]})"), "me must be an object"},
      {"me_level", parse(R"({"me":{"level":-1}})"), "me.level must be an unsigned integer"},
      {"me_class", with(R"({"me":{}})", "/me/class", text_of(33)), "me.class must be a short string"},
      {"me_faction", parse(R"({"me":{"class":"MAGE","race":"Gnome","faction":""}})"), "me.faction must be a short string"},
      // 6 interact
      {"interact_string", parse(R"({"interact":"x"})"), "interact must be an object"},
      {"interact_without_type", parse(R"({"interact":{}})"), "interact.type is required"},
      {"interact_type_null", parse(R"({"interact":{"type":null}})"), "interact.type must be an unsigned integer"},
      {"interact_npc", with(R"({"interact":{"type":1}})", "/interact/npc", text_of(129)),
       "interact.npc must be a short string"},
      // 7 gossip
      {"gossip_list", parse(R"({"gossip":[]})"), "gossip must be an object"},
      {"gossip_text_2000", with(R"({"gossip":{}})", "/gossip/text", text_of(2000)), ""},
      {"gossip_text_2001", with(R"({"gossip":{}})", "/gossip/text", text_of(2001)), "gossip.text must be a short string"},
      {"gossip_greeting", parse(R"({"gossip":{"greeting":1}})"), "gossip.greeting must be a boolean"},
      {"gossip_options_30", with(R"({"gossip":{}})", "/gossip/options", objects(30)), ""},
      {"gossip_options_31", with(R"({"gossip":{}})", "/gossip/options", objects(31)),
       "gossip.options must be a list of at most 30 entries"},
      {"gossip_options_string_entry", parse(R"({"gossip":{"options":["x"]}})"), "gossip.options entries must be objects"},
      {"gossip_options_empty_object", parse(R"({"gossip":{"options":{}}})"), ""},
      {"gossip_options_keyed", parse(R"({"gossip":{"options":{"a":{}}}})"),
       "gossip.options must be a list of at most 30 entries"},
      {"gossip_options_null", parse(R"({"gossip":{"options":null}})"),
       "gossip.options must be a list of at most 30 entries"},
      {"gossip_option_icon", parse(R"({"gossip":{"options":[{"icon":-1}]}})"),
       "gossip.options.icon must be an unsigned integer"},
      {"gossip_option_flags_negative", parse(R"({"gossip":{"options":[{"flags":-1}]}})"), ""},
      {"gossip_option_flags_fraction", parse(R"({"gossip":{"options":[{"flags":0.5}]}})"),
       "gossip.options.flags must be an integer"},
      {"gossip_option_name", with(R"({"gossip":{"options":[{}]}})", "/gossip/options/0/name", text_of(201)),
       "gossip.options.name must be a short string"},
      {"gossip_options_before_available", with(R"({"gossip":{"options":[{"id":-1}]}})", "/gossip/available", objects(31)),
       "gossip.options.id must be an unsigned integer"},
      {"gossip_available_without_id", parse(R"({"gossip":{"available":[{"id":1},{"freq":1}]}})"),
       "gossip.available.id is required"},
      {"gossip_active_without_id", parse(R"({"gossip":{"active":[{}]}})"), "gossip.active.id is required"},
      {"gossip_available_before_active", parse(R"({"gossip":{"active":[{}],"available":[{"id":1,"freq":-1}]}})"),
       "gossip.available.freq must be an unsigned integer"},
      {"gossip_active_level", parse(R"({"gossip":{"active":[{"id":1,"level":-1},{"id":2,"level":1.5}]}})"),
       "gossip.active.level must be an integer"},
      {"gossip_available_trivial", parse(R"({"gossip":{"available":[{"id":1,"trivial":1}]}})"),
       "gossip.available.trivial must be a boolean"},
      {"gossip_active_31", with(R"({"gossip":{}})", "/gossip/active", objects(31)),
       "gossip.active must be a list of at most 30 entries"},
      // 8 trainer
      {"trainer_npc", parse(R"({"trainer":{"npc":""}})"), "trainer.npc must be a short string"},
      {"trainer_count", parse(R"({"trainer":{"count":-2}})"), "trainer.count must be an unsigned integer"},
      {"trainer_tradeskill", parse(R"({"trainer":{"tradeskill":"no"}})"), "trainer.tradeskill must be a boolean"},
      {"trainer_filters_empty_list", parse(R"({"trainer":{"filters":[]}})"), ""},
      {"trainer_filters_three", parse(R"({"trainer":{"filters":{"a":true,"b":false,"c":true}}})"), ""},
      {"trainer_filters_four", with(R"({"trainer":{}})", "/trainer/filters", members(4, true)),
       "trainer.filters must map filters to booleans"},
      {"trainer_filters_number", parse(R"({"trainer":{"filters":{"a":1}}})"), "trainer.filters must map filters to booleans"},
      {"trainer_filters_list", parse(R"({"trainer":{"filters":[true]}})"), "trainer.filters must map filters to booleans"},
      {"trainer_services_200", with(R"({"trainer":{}})", "/trainer/services", objects(200, "cost")), ""},
      {"trainer_services_201", with(R"({"trainer":{}})", "/trainer/services", objects(201, "cost")),
       "trainer.services must be a list of at most 200 entries"},
      {"trainer_service_type", with(R"({"trainer":{"services":[{}]}})", "/trainer/services/0/type", text_of(17)),
       "trainer.services.type must be a short string"},
      {"trainer_service_cost", parse(R"({"trainer":{"services":[{"cost":-1}]}})"),
       "trainer.services.cost must be an unsigned integer"},
      {"trainer_service_profession", parse(R"({"trainer":{"services":[{"profession":1}]}})"),
       "trainer.services.profession must be a boolean"},
      {"trainer_category_number", parse(R"({"trainer":{"services":[{"category":3},{"category":"Mining"}]}})"), ""},
      {"trainer_category_negative", parse(R"({"trainer":{"services":[{"category":-3}]}})"),
       "trainer.services.category must be a short string or an unsigned integer"},
      {"trainer_category_65_bytes", with(R"({"trainer":{"services":[{}]}})", "/trainer/services/0/category", text_of(65)),
       "trainer.services.category must be a short string or an unsigned integer"},
      // 9 taxi
      {"taxi_map", parse(R"({"taxi":{"map":1.5}})"), "taxi.map must be an unsigned integer"},
      {"taxi_nodes_150", with(R"({"taxi":{}})", "/taxi/nodes", objects(150)), ""},
      {"taxi_nodes_151", with(R"({"taxi":{}})", "/taxi/nodes", objects(151)),
       "taxi.nodes must be a list of at most 150 entries"},
      {"taxi_node_without_id", parse(R"({"taxi":{"nodes":[{"state":1}]}})"), "taxi.nodes.id is required"},
      {"taxi_node_state", parse(R"({"taxi":{"nodes":[{"id":1,"state":-1}]}})"), "taxi.nodes.state must be an unsigned integer"},
      // 10 speech
      {"speech_without_text", parse(R"({"speech":{}})"), "speech.text is required"},
      {"speech_text_500", with(R"({"speech":{"kind":"boss_whisper"}})", "/speech/text", text_of(500)), ""},
      {"speech_text_501", with(R"({"speech":{}})", "/speech/text", text_of(501)), "speech.text must be a short string"},
      {"speech_lang", parse(R"({"speech":{"text":"t","lang":""}})"), "speech.lang must be a short string"},
      {"speech_kind_capital", parse(R"({"speech":{"text":"t","kind":"Say"}})"), "speech.kind is not a known kind"},
      {"speech_kind_17_bytes", with(R"({"speech":{"text":"t"}})", "/speech/kind", text_of(17)),
       "speech.kind must be a short string"},
      // 11 sim
      {"sim_without_zsim", parse(R"({"sim":{}})"), "sim.zsim is required"},
      {"sim_zsim", parse(R"({"sim":{"zsim":-1}})"), "sim.zsim must be an unsigned integer"},
      {"sim_build", with(R"({"sim":{"zsim":1}})", "/sim/build", text_of(65)), "sim.build must be a short string"},
      {"sim_assisted", parse(R"({"sim":{"zsim":1,"assisted":0}})"), "sim.assisted must be a boolean"},
      {"sim_sheet_empty_list", parse(R"({"sim":{"zsim":1,"sheet":[]}})"), ""},
      {"sim_sheet_list", parse(R"({"sim":{"zsim":1,"sheet":[1]}})"), "sim.sheet must be an object"},
      {"sim_rotation_40", with(R"({"sim":{"zsim":1}})", "/sim/rotation", repeat(7u, 40)), ""},
      {"sim_rotation_41", with(R"({"sim":{"zsim":1}})", "/sim/rotation", repeat(7u, 41)),
       "sim.rotation must be a list of at most 40 valid values"},
      {"sim_rotation_negative", parse(R"({"sim":{"zsim":1,"rotation":[-1]}})"),
       "sim.rotation must be a list of at most 40 valid values"},
      {"sim_buffs_pair", parse(R"({"sim":{"zsim":1,"buffs":[[1,2]]}})"), ""},
      {"sim_buffs_three", parse(R"({"sim":{"zsim":1,"buffs":[[1,2,3]]}})"),
       "sim.buffs must be a list of at most 40 valid values"},
      {"sim_talents_string", parse(R"({"sim":{"zsim":1,"talents":"x"}})"), "talents must be an object"},
      {"sim_talents_config", parse(R"({"sim":{"zsim":1,"talents":{"config":-1}}})"),
       "sim.talents.config must be an unsigned integer"},
      {"sim_talents_import", with(R"({"sim":{"zsim":1,"talents":{}}})", "/sim/talents/import", text_of(401)),
       "sim.talents.import must be a short string"},
      {"sim_talents_trees_8", with(R"({"sim":{"zsim":1,"talents":{}}})", "/sim/talents/trees", repeat(1u, 8)), ""},
      {"sim_talents_trees_9", with(R"({"sim":{"zsim":1,"talents":{}}})", "/sim/talents/trees", repeat(1u, 9)),
       "sim.talents.trees must be a list of at most 8 valid values"},
      {"sim_talent_nodes_160", with(R"({"sim":{"zsim":1,"talents":{}}})", "/sim/talents/nodes", objects(160)), ""},
      {"sim_talent_nodes_161", with(R"({"sim":{"zsim":1,"talents":{}}})", "/sim/talents/nodes", objects(161)),
       "sim.talents.nodes must be a list of at most 160 entries"},
      {"sim_talent_node_without_id", parse(R"({"sim":{"zsim":1,"talents":{"nodes":[{"rank":1}]}}})"),
       "sim.talents.nodes.id is required"},
      {"sim_talent_node_entry", parse(R"({"sim":{"zsim":1,"talents":{"nodes":[{"id":1,"entry":-1}]}}})"),
       "sim.talents.nodes.entry must be an unsigned integer"},
      {"sim_legacy_list", parse(R"({"sim":{"zsim":1,"talents":{"legacy":[]}}})"), "legacy must be an object"},
      {"sim_legacy_key_order",
       with(R"({"sim":{"zsim":1,"talents":{}}})", "/sim/talents/legacy",
            Json::object({{"b", objects(161)}, {"a", objects(161)}})),
       "sim.talents.legacy.a must be a list of at most 160 entries"},
      {"sim_legacy_node_without_id", parse(R"({"sim":{"zsim":1,"talents":{"legacy":{"Arcane":[{"rank":2}]}}}})"),
       "sim.talents.legacy.Arcane.id is required"},
      {"sim_pet_string", parse(R"({"sim":{"zsim":1,"pet":"Wolf"}})"), "pet must be an object"},
      {"sim_pet_family_id", parse(R"({"sim":{"zsim":1,"pet":{"familyId":-1}}})"), "sim.pet.familyId must be an unsigned integer"},
      {"sim_pet_family", parse(R"({"sim":{"zsim":1,"pet":{"family":""}}})"), "sim.pet.family must be a short string"},
      {"sim_talents_before_pet", parse(R"({"sim":{"zsim":1,"pet":"x","talents":{"serial":-1}}})"),
       "sim.talents.serial must be an unsigned integer"},
      // 12 simgear
      {"simgear_seq", parse(R"({"simgear":{"seq":-1}})"), "simgear.seq must be an unsigned integer"},
      {"simgear_gear_19", with(R"({"simgear":{}})", "/simgear/gear", repeat(parse(R"({"slot":1,"item":2})"), 19)), ""},
      {"simgear_gear_20", with(R"({"simgear":{}})", "/simgear/gear", repeat(parse(R"({"slot":1,"item":2})"), 20)),
       "simgear.gear must be a list of at most 19 entries"},
      {"simgear_without_slot", parse(R"({"simgear":{"gear":[{"item":2}]}})"), "simgear.gear.slot is required"},
      {"simgear_without_item", parse(R"({"simgear":{"gear":[{"slot":1}]}})"), "simgear.gear.item is required"},
      {"simgear_item", parse(R"({"simgear":{"gear":[{"slot":1,"item":-2}]}})"), "simgear.gear.item must be an unsigned integer"},
      {"simgear_link", with(R"({"simgear":{"gear":[{"slot":1,"item":2}]}})", "/simgear/gear/0/link", text_of(161)),
       "simgear.gear.link must be a short string"},
      {"simgear_stats_empty_list", parse(R"({"simgear":{"gear":[{"slot":1,"item":2,"stats":[]}]}})"), ""},
      {"simgear_stats_16", with(R"({"simgear":{"gear":[{"slot":1,"item":2}]}})", "/simgear/gear/0/stats", members(16, -1.5)),
       ""},
      {"simgear_stats_17", with(R"({"simgear":{"gear":[{"slot":1,"item":2}]}})", "/simgear/gear/0/stats", members(17, 1u)),
       "simgear.gear.stats must map stat names to numbers"},
      {"simgear_stats_string", parse(R"({"simgear":{"gear":[{"slot":1,"item":2,"stats":{"a":"1"}}]}})"),
       "simgear.gear.stats must map stat names to numbers"},
      {"simgear_temp_enchants_4", parse(R"({"simgear":{"tempEnchants":[1,2,3,4]}})"), ""},
      {"simgear_temp_enchants_5", parse(R"({"simgear":{"tempEnchants":[1,2,3,4,5]}})"),
       "simgear.tempEnchants must be a list of at most 4 valid values"},
      // 13 simtip
      {"simtip_part", parse(R"({"simtip":{"seq":1,"part":-1}})"), "simtip.part must be an unsigned integer"},
      {"simtip_spells_24", with(R"({"simtip":{}})", "/simtip/spells", objects(24)), ""},
      {"simtip_spells_25", with(R"({"simtip":{}})", "/simtip/spells", objects(25)),
       "simtip.spells must be a list of at most 24 entries"},
      {"simtip_spell_without_id", parse(R"({"simtip":{"spells":[{"text":"t"}]}})"), "simtip.spells.id is required"},
      {"simtip_spell_text", with(R"({"simtip":{"spells":[{"id":1}]}})", "/simtip/spells/0/text", text_of(601)),
       "simtip.spells.text must be a short string"},
      // 14 spellbook
      {"spellbook_list", parse(R"({"spellbook":[]})"), "spellbook must be an object"},
      {"spellbook_known_200", with(R"({"spellbook":{}})", "/spellbook/known", repeat(133u, 200)), ""},
      {"spellbook_known_201", with(R"({"spellbook":{}})", "/spellbook/known", repeat(133u, 201)),
       "spellbook.known must be a list of at most 200 valid values"},
      {"spellbook_future", parse(R"({"spellbook":{"future":[-1]}})"), "spellbook.future must be a list of at most 200 valid values"},
      {"spellbook_pet_before_over", parse(R"({"spellbook":{"over":[[1]],"pet":["x"]}})"),
       "spellbook.pet must be a list of at most 200 valid values"},
      {"spellbook_over_pair", parse(R"({"spellbook":{"over":[[1,2]]}})"), ""},
      {"spellbook_over_single", parse(R"({"spellbook":{"over":[[1]]}})"),
       "spellbook.over must be a list of at most 200 valid values"},
      // 15 money
      {"money_without_text", parse(R"({"money":{}})"), "money.text is required"},
      {"money_text", with(R"({"money":{}})", "/money/text", text_of(201)), "money.text must be a short string"},
      {"money_source", parse(R"({"money":{"text":"t","source":""}})"), "money.source must be a short string"},
      // 16 fish
      {"fish_without_spell", parse(R"({"fish":{}})"), "fish.spell is required"},
      {"fish_ms", parse(R"({"fish":{"spell":1,"ms":-1}})"), "fish.ms must be an unsigned integer"},
      {"fish_outcome_catch", parse(R"({"fish":{"spell":1,"outcome":"catch"}})"), ""},
      {"fish_outcome_caught", parse(R"({"fish":{"spell":1,"outcome":"caught"}})"), "fish.outcome is not a known outcome"},
      {"fish_outcome_17_bytes", with(R"({"fish":{"spell":1}})", "/fish/outcome", text_of(17)),
       "fish.outcome must be a short string"},
      {"fish_skill_list", parse(R"({"fish":{"spell":1,"skill":[]}})"), "fish.skill must be an object"},
      {"fish_skill_mod", parse(R"({"fish":{"spell":1,"skill":{"mod":1.5}}})"), "fish.skill.mod must be an integer"},
      {"fish_lure_4", parse(R"({"fish":{"spell":1,"lure":[1,2,3,4]}})"), ""},
      {"fish_lure_5", parse(R"({"fish":{"spell":1,"lure":[1,2,3,4,5]}})"), "fish.lure must be a list of at most 4 valid values"},
      {"fish_msgs_3", with(R"({"fish":{"spell":1}})", "/fish/msgs", objects(3, "type")), ""},
      {"fish_msgs_4", with(R"({"fish":{"spell":1}})", "/fish/msgs", objects(4, "type")),
       "fish.msgs must be a list of at most 3 entries"},
      {"fish_msg_kind", parse(R"({"fish":{"spell":1,"msgs":[{"kind":"123456789"}]}})"), "fish.msgs.kind must be a short string"},
      {"fish_msg_type", parse(R"({"fish":{"spell":1,"msgs":[{"type":-1},{"type":0.5}]}})"), "fish.msgs.type must be an integer"},
      // 17 band
      {"band_without_guid", parse(R"({"band":{}})"), "band.guid is required"},
      {"band_guid", with(R"({"band":{}})", "/band/guid", text_of(129)), "band.guid must be a short string"},
      {"band_samples_8", with(R"({"band":{"guid":"g"}})", "/band/samples", repeat(parse(R"({"b":"01101"})"), 8)), ""},
      {"band_samples_9", with(R"({"band":{"guid":"g"}})", "/band/samples", objects(9, "map")),
       "band.samples must be a list of at most 8 entries"},
      {"band_sample_ui_x", parse(R"({"band":{"guid":"g","samples":[{"uiX":"x"}]}})"), "band.samples.uiX must be a finite number"},
      {"band_sample_map", parse(R"({"band":{"guid":"g","samples":[{"map":-1}]}})"), "band.samples.map must be an unsigned integer"},
      {"band_sample_b_four", parse(R"({"band":{"guid":"g","samples":[{"b":"0110"}]}})"), "band.samples.b must be five 0/1 digits"},
      {"band_sample_b_digit_2", parse(R"({"band":{"guid":"g","samples":[{"b":"01102"}]}})"),
       "band.samples.b must be five 0/1 digits"},
      // 18 tally
      {"tally_list", parse(R"({"tally":[]})"), "tally must be an object"},
      {"tally_kills_60", with(R"({"tally":{}})", "/tally/kills", objects(60, "npc")), ""},
      {"tally_kills_61", with(R"({"tally":{}})", "/tally/kills", objects(61, "npc")),
       "tally.kills must be a list of at most 60 entries"},
      {"tally_kill_without_npc", parse(R"({"tally":{"kills":[{"n":1}]}})"), "tally.kills.npc is required"},
      {"tally_kill_lo_negative", parse(R"({"tally":{"kills":[{"npc":1,"lo":-5}]}})"), "tally.kills.lo must be an unsigned integer"},
      {"tally_kill_rested", parse(R"({"tally":{"kills":[{"npc":1,"rested":1}]}})"), "tally.kills.rested must be a boolean"},
      {"tally_kill_xp_4_before_next_kill",
       with(R"({"tally":{"kills":[{"npc":1},{"n":1}]}})", "/tally/kills/0/xp", objects(4, "text", "t")),
       "tally.kills.xp must be a list of at most 3 entries"},
      {"tally_kill_rep_10", with(R"({"tally":{"kills":[{"npc":1}]}})", "/tally/kills/0/rep", objects(10, "text", "t")), ""},
      {"tally_kill_rep_11", with(R"({"tally":{"kills":[{"npc":1}]}})", "/tally/kills/0/rep", objects(11, "text", "t")),
       "tally.kills.rep must be a list of at most 10 entries"},
      {"tally_kill_xp_without_text", parse(R"({"tally":{"kills":[{"npc":1,"xp":[{"n":1}]}]}})"),
       "tally.kills.xp.text is required"},
      {"tally_kill_rep_n", parse(R"({"tally":{"kills":[{"npc":1,"rep":[{"text":"t","n":-1}]}]}})"),
       "tally.kills.rep.n must be an unsigned integer"},
      {"tally_skillups_31", with(R"({"tally":{}})", "/tally/skillups", objects(31, "text", "t")),
       "tally.skillups must be a list of at most 30 entries"},
      {"tally_skillup_without_text", parse(R"({"tally":{"skillups":[{}]}})"), "tally.skillups.text is required"},
      {"tally_skillup_source", parse(R"({"tally":{"skillups":[{"text":"t","source":""}]}})"),
       "tally.skillups.source must be a short string"},
      {"tally_skillup_spell", parse(R"({"tally":{"skillups":[{"text":"t","spell":"x"}]}})"),
       "tally.skillups.spell must be an unsigned integer"},
      {"tally_gather_fails_30", with(R"({"tally":{}})", "/tally/gatherFails", objects(30, "spell")), ""},
      {"tally_gather_fails_31", with(R"({"tally":{}})", "/tally/gatherFails", objects(31, "spell")),
       "tally.gatherFails must be a list of at most 30 entries"},
      {"tally_gather_fail_without_spell", parse(R"({"tally":{"gatherFails":[{}]}})"), "tally.gatherFails.spell is required"},
      {"tally_gather_fail_target", parse(R"({"tally":{"gatherFails":[{"spell":1,"target":""}]}})"),
       "tally.gatherFails.target must be a short string"},
      {"tally_gather_fail_skill_string", parse(R"({"tally":{"gatherFails":[{"spell":1,"skill":"x"}]}})"),
       "tally.gatherFails.skill must be an object"},
      {"tally_gather_fail_skill_rank", parse(R"({"tally":{"gatherFails":[{"spell":1,"skill":{"rank":-1}}]}})"),
       "tally.gatherFails.skill.rank must be an unsigned integer"},
      {"tally_gather_fail_msgs_4", with(R"({"tally":{"gatherFails":[{"spell":1}]}})", "/tally/gatherFails/0/msgs", objects(4, "type")),
       "tally.gatherFails.msgs must be a list of at most 3 entries"},
      {"tally_gather_fail_msg_type", parse(R"({"tally":{"gatherFails":[{"spell":1,"msgs":[{"type":"x"}]}]}})"),
       "tally.gatherFails.msgs.type must be an integer"},
      {"tally_encounters_20", with(R"({"tally":{}})", "/tally/encounters", objects(20)), ""},
      {"tally_encounters_21", with(R"({"tally":{}})", "/tally/encounters", objects(21)),
       "tally.encounters must be a list of at most 20 entries"},
      {"tally_encounter_without_id", parse(R"({"tally":{"encounters":[{}]}})"), "tally.encounters.id is required"},
      {"tally_encounter_success", parse(R"({"tally":{"encounters":[{"id":1,"success":-1}]}})"),
       "tally.encounters.success must be an unsigned integer"},
      {"tally_encounter_name", parse(R"({"tally":{"encounters":[{"id":1,"name":""}]}})"),
       "tally.encounters.name must be a short string"},
      {"tally_encounter_units_10", with(R"({"tally":{"encounters":[{"id":1}]}})", "/tally/encounters/0/units", objects(10, "npc")),
       ""},
      {"tally_encounter_units_11", with(R"({"tally":{"encounters":[{"id":1}]}})", "/tally/encounters/0/units", objects(11, "npc")),
       "tally.encounters.units must be a list of at most 10 entries"},
      {"tally_encounter_unit_without_npc", parse(R"({"tally":{"encounters":[{"id":1,"units":[{}]}]}})"),
       "tally.encounters.units.npc is required"},
      {"tally_encounter_unit_name", parse(R"({"tally":{"encounters":[{"id":1,"units":[{"npc":1,"name":""}]}]}})"),
       "tally.encounters.units.name must be a short string"},
      {"tally_seen_200", with(R"({"tally":{}})", "/tally/seen", objects(200, "npc")), ""},
      {"tally_seen_201", with(R"({"tally":{}})", "/tally/seen", objects(201, "npc")),
       "tally.seen must be a list of at most 200 entries"},
      {"tally_seen_without_npc", parse(R"({"tally":{"seen":[{"n":1}]}})"), "tally.seen.npc is required"},
      {"tally_seen_lo_negative", parse(R"({"tally":{"seen":[{"npc":1,"lo":-5,"hi":-1}]}})"), ""},
      {"tally_seen_hi_fraction", parse(R"({"tally":{"seen":[{"npc":1,"hi":1.5}]}})"), "tally.seen.hi must be an integer"},
      {"tally_seen_reaction", parse(R"({"tally":{"seen":[{"npc":1,"reaction":-1}]}})"),
       "tally.seen.reaction must be an unsigned integer"},
      {"tally_seen_class", with(R"({"tally":{"seen":[{"npc":1}]}})", "/tally/seen/0/class", text_of(33)),
       "tally.seen.class must be a short string"},
      {"tally_vignettes_60", with(R"({"tally":{}})", "/tally/vignettes", objects(60, "object", "o")), ""},
      {"tally_vignettes_61", with(R"({"tally":{}})", "/tally/vignettes", objects(61, "object", "o")),
       "tally.vignettes must be a list of at most 60 entries"},
      {"tally_vignette_without_object", parse(R"({"tally":{"vignettes":[{}]}})"), "tally.vignettes.object is required"},
      {"tally_vignette_object_number", parse(R"({"tally":{"vignettes":[{"object":1}]}})"),
       "tally.vignettes.object must be a short string"},
      {"tally_vignette_type", parse(R"({"tally":{"vignettes":[{"object":"o","type":-1}]}})"),
       "tally.vignettes.type must be an unsigned integer"},
      {"tally_vignette_ui_y", parse(R"({"tally":{"vignettes":[{"object":"o","uiY":"x"}]}})"),
       "tally.vignettes.uiY must be a finite number"},
      {"tally_vignette_dead", parse(R"({"tally":{"vignettes":[{"object":"o","dead":1}]}})"),
       "tally.vignettes.dead must be a boolean"},
      {"tally_objects_150", with(R"({"tally":{}})", "/tally/objects", objects(150, "guid", "g")), ""},
      {"tally_objects_151", with(R"({"tally":{}})", "/tally/objects", objects(151, "guid", "g")),
       "tally.objects must be a list of at most 150 entries"},
      {"tally_object_without_guid", parse(R"({"tally":{"objects":[{}]}})"), "tally.objects.guid is required"},
      {"tally_object_facing", parse(R"({"tally":{"objects":[{"guid":"g","facing":"x"}]}})"),
       "tally.objects.facing must be a finite number"},
      {"tally_object_map", parse(R"({"tally":{"objects":[{"guid":"g","map":-1}]}})"), "tally.objects.map must be an unsigned integer"},
      {"tally_object_reach_empty_list", parse(R"({"tally":{"objects":[{"guid":"g","reach":[]}]}})"), ""},
      {"tally_object_reach_string", parse(R"({"tally":{"objects":[{"guid":"g","reach":"x"}]}})"),
       "tally.objects.reach must be an object"},
      {"tally_object_reach_ui_y", parse(R"({"tally":{"objects":[{"guid":"g","reach":{"uiX":0.5,"uiY":"x"}}]}})"),
       "tally.objects.reach.uiY must be a finite number"},
      {"tally_object_reach_map", parse(R"({"tally":{"objects":[{"guid":"g","reach":{"map":-1}}]}})"),
       "tally.objects.reach.map must be an unsigned integer"},
      {"tally_lists_in_order", parse(R"({"tally":{"objects":[{}],"seen":[{}],"skillups":[{}]}})"),
       "tally.skillups.text is required"},
      // 19 feedback
      {"feedback_without_text", parse(R"({"feedback":{}})"), "feedback.text is required"},
      {"feedback_text_500", with(R"({"feedback":{}})", "/feedback/text", text_of(500)), ""},
      {"feedback_text_501", with(R"({"feedback":{}})", "/feedback/text", text_of(501)), "feedback.text must be a short string"},
      {"feedback_target", parse(R"({"feedback":{"text":"t","target":""}})"), "feedback.target must be a short string"},
      // the sections in their fixed order, never in key order
      {"me_before_feedback", parse(R"({"feedback":{},"me":[]})"), "me must be an object"},
      {"band_before_tally", parse(R"({"band":{},"tally":[]})"), "band.guid is required"},
      {"target_before_loot", parse(R"({"loot":{"spell":-1},"target":{"reaction":-1}})"),
       "target.reaction must be an unsigned integer"},
      {"unknown_section_ignored", parse(R"({"other":{"a":[1]},"gossip":{"other":5}})"), ""},
  };
}

// Carries no state of its own. It exists to bind the parameter type, so that GetParam() yields a
// SectionCase and the rows can be attached to the test below.
class SectionTest : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SectionTest, FirstFailureByDottedName) {
  // The parameter is owned by GoogleTest and outlives the test body, so a reference avoids copying
  // what may be a large JSON value.
  const SectionCase& c = GetParam();
  // One call covers both kinds of row, since an empty message stands for acceptance. An accepting
  // row is as strict as a rejecting one: if a new rule starts to refuse its fragment, it fails
  // here.
  EXPECT_TRUE(validation_is(validate_observation_sections(c.observation), c.message));
}

// ValuesIn copies the rows out of the temporary vector, so nothing refers to it afterwards. The
// lambda replaces the default numeric suffix with the row's name, giving for instance
// Sections/SectionTest.FirstFailureByDottedName/taxi_map. A single case can therefore be picked
// with a filter, and inserting a row does not rename the ones after it.
INSTANTIATE_TEST_SUITE_P(Sections, SectionTest, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Shows that the result refers to the caller's JSON and holds no copies. Callers must keep the
// source value alive and unchanged for as long as they use the entries.
TEST(RequireObjectList, LendsTheEntries) {
  // Kept in a named variable because the entries point into it; a temporary would be gone before
  // they are looked at.
  const Json list = parse(R"([{"id":1},{"id":2}])");
  // The limit equals the number of entries, so this also shows that the limit is inclusive.
  const auto entries = require_object_list(&list, "x", 2);
  // These two are ASSERT and not EXPECT because the lines after them depend on the outcome: the
  // result is dereferenced next, and then the entry at index 1 is read, which needs at least two
  // entries.
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  // Compares addresses, not values. A copied entry would still compare equal by value, so only the
  // address tells borrowing from copying.
  EXPECT_EQ(&(*entries)[1], &list[1]);

  // An empty object passes as a list with no entries, the rule the rows with {} for gossip.options
  // rely on. The limit of 0 makes the point sharper: any entry counted here would already be too
  // many.
  const Json empty_object = Json::object();
  EXPECT_TRUE(require_object_list(&empty_object, "x", 0).value().empty());
  // A null pointer, standing for a member that is not there, gives an empty result and no error. A
  // caller can loop over the entries without a separate test for absence, but it cannot tell an
  // absent list from an empty one by this result.
  EXPECT_TRUE(require_object_list(static_cast<const Json*>(nullptr), "x", 0).value().empty());
  // One entry against a limit of 0 is the smallest overflow. The name is placed in the message as
  // given, dots included, so the caller has to supply the full path, and the number quoted is the
  // limit that was passed in.
  const Json one = parse(R"([{}])");
  EXPECT_EQ(require_object_list(&one, "x.y", 0).error(), "x.y must be a list of at most 0 entries");
}

// The function receives an object and a key but not the path leading to the object, so its message
// can name just the key. That is why the table expects "talents must be an object" and "pet must
// be an object" without a leading sim, while the members inside them are reported with the full
// path. Adding the path here would change those rows too.
TEST(RequireObject, NamesTheMemberAlone) {
  // Sets up the three outcomes in one value: talents is an object, pet is a number and legacy is
  // left out.
  const Json sim = parse(R"({"talents":{"config":1},"pet":5})");
  const auto talents = require_object(sim, "talents");
  ASSERT_TRUE(talents.has_value());
  // As with the list entries, the address shows that the member is borrowed from sim. Since sim is
  // const, the subscript cannot insert anything, so the key used here has to exist.
  EXPECT_EQ(*talents, &sim["talents"]);
  // A missing member is a success that holds a null pointer, not an error. Callers need two
  // checks, one for the error and one for null, before they dereference the result.
  EXPECT_EQ(require_object(sim, "legacy").value(), nullptr);
  EXPECT_EQ(require_object(sim, "pet").error(), "pet must be an object");
}

// Tests the predicates apart from the sections, because the table cannot show which function lets
// a value through.
TEST(ValueMaps, AcceptOnlyTheirShapes) {
  EXPECT_TRUE(is_bool_map(Json::object()));
  EXPECT_TRUE(is_bool_map(parse(R"({"a":true,"b":false,"c":true})")));
  // All four values are booleans, so this fails on the count alone; with three members the same
  // shape passes just above.
  EXPECT_FALSE(is_bool_map(parse(R"({"a":true,"b":false,"c":true,"d":true})")));
  EXPECT_FALSE(is_bool_map(parse(R"({"a":null})")));
  // The predicate itself refuses an empty list, yet the table accepts [] for trainer.filters. The
  // section check must therefore allow the empty list on its own, and code that calls this
  // predicate directly does not get that allowance.
  EXPECT_FALSE(is_bool_map(Json::array()));

  // Unlike the boolean map, this predicate accepts an empty list itself. A list with content is
  // still refused, as [1] shows below, so the allowance covers emptiness and not lists in general.
  EXPECT_TRUE(is_number_map(Json::array()));
  EXPECT_TRUE(is_number_map(parse(R"({"a":1,"b":-2,"c":0.5})")));
  EXPECT_FALSE(is_number_map(parse(R"([1])")));
  // A boolean does not pass as a number, although C++ would convert one silently.
  EXPECT_FALSE(is_number_map(parse(R"({"a":true})")));
  EXPECT_FALSE(is_number_map(Json("x")));

  // The sense is reversed compared with the two predicates above: true means the value is
  // rejected. The cases separate the conditions: 111111 and 1111 have good digits but the wrong
  // length, 1111a has the right length but a letter at the end, and null is not a string at all.
  EXPECT_FALSE(bands_invalid(Json("00000")));
  EXPECT_FALSE(bands_invalid(Json("11111")));
  EXPECT_TRUE(bands_invalid(Json("111111")));
  EXPECT_TRUE(bands_invalid(Json("1111")));
  EXPECT_TRUE(bands_invalid(Json("1111a")));
  EXPECT_TRUE(bands_invalid(Json(nullptr)));
}

// A decoded row's empty sections have become objects; the same observation in `snaps` keeps lists.
TEST(DecodedRows, EmptySectionsPassAsObjects) {
  // Empty lists sit at two depths: as whole sections in gossip, tally and loot, and as members in
  // trainer.filters and fish.skill. The fish section carries its required spell, so that nothing
  // but the empty lists can decide the result.
  const std::string text = R"({"gossip":[],"tally":[],"trainer":{"filters":[]},"loot":[],"fish":{"spell":1,"skill":[]}})";
  // Without decoding, the text is refused. Gossip and tally are just as wrong and are written
  // earlier, but loot comes first in the fixed order, so it is the one named.
  EXPECT_EQ(validate_observation(Json::parse(text)).error(), "loot must be an object");

  // Encoding the same text and decoding it again is the step that makes the difference; the
  // observation below has the same content as the one refused above, apart from its empty lists.
  const auto outcome = decode_v4_row(encode_v4_row(text), kRowCap);
  // Stops the test if the row did not decode, since there would be no observation worth
  // validating, and prints the decoder's message as the reason.
  ASSERT_TRUE(outcome.is_observation()) << outcome.message;
  const auto result = validate_observation(outcome.observation);
  // The streamed part is evaluated only when the expectation fails, so error() is not called on a
  // result that holds a value.
  EXPECT_TRUE(result.has_value()) << result.error();
}

}  // namespace
