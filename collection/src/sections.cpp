// The further sections of an observation and the generic checkers they are written with.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "collection/saved_table.hpp"
#include "json_rules.hpp"

namespace quorvel::collection {

using detail::failure;
using detail::find_member;
using detail::is_empty_object;
using detail::is_finite_number;
using detail::is_short_string;

namespace {

// Checks an already parsed observation against fixed rules of type, size and allowed words, and
// reports a breach as a text that starts with the dotted path of the member, such as "me.level".
// validate_observation_sections passes the same observation to one checker after another; each
// looks up its own section, accepts its absence and applies the shared rules to the members it
// knows. Those type rules skip missing keys, so a mandatory member also needs require_key. Nothing
// is stored or changed: the pointers and spans passed between the helpers view the observation,
// which must outlive them.
std::string dotted(std::string_view name, std::string_view key) {
  std::string text(name);
  text += '.';
  text += key;
  return text;
}

// The loop behind the single-type rules below. A missing key passes, and the first present key
// whose value fails `passes` ends the loop, so one call reports at most one key. With name "me",
// key "level" and the unsigned rule, a bad value gives "me.level must be an unsigned integer".
template <typename Rule>
Validation require_each(const Value& object, std::string_view name, KeyList keys, Rule passes,
                        std::string_view complaint) {
  for (std::string_view key : keys) {
    const Value* value = find_member(object, key);
    if (value != nullptr && !passes(*value)) return failure(dotted(name, key) + " " + std::string(complaint));
  }
  return {};
}

// A list-of-values rule: absent, an empty object, or a list of at most `max_entries` valid entries.
template <typename Entry>
Validation check_value_list(const Value* value, std::string_view name, std::size_t max_entries, Entry valid) {
  if (value == nullptr || is_empty_object(*value)) return {};
  const auto entries = value->items();
  // The kind and the size are tested before the entries, so a list over the limit is refused
  // without running `valid` on its contents. An empty list passes, because all_of is true for an
  // empty range.
  if (value->is_list() && value->size() <= max_entries && std::all_of(entries.begin(), entries.end(), valid)) {
    return {};
  }
  // One message covers all three causes: not a list, too many entries, or one bad entry. A
  // `sim.rotation` of 41 ids and one holding a string both give "sim.rotation must be a list of at
  // most 40 valid values".
  return failure(std::string(name) + " must be a list of at most " + std::to_string(max_entries) +
                 " valid values");
}

bool is_unsigned_entry(const Value& value) { return value.is_unsigned(); }

bool is_unsigned_pair(const Value& value) {
  // The size test must stay ahead of the indexing: the && chain stops there for a shorter list, so
  // items 0 and 1 are read only when both exist. [5, 7] passes; [5] and [5, 7, 9] do not.
  return value.is_list() && value.size() == 2 && value.items()[0].is_unsigned() && value.items()[1].is_unsigned();
}

// A present member that must hold one of a fixed set of words.
bool is_one_of(const Value& value, std::initializer_list<std::string_view> words) {
  // A value of another kind counts as no match, so callers report it like an unknown word. The
  // comparison is exact and case-sensitive: "say" matches "say", but "Say" does not.
  if (!value.is_string()) return false;
  const auto& text = value.text();
  return std::find(words.begin(), words.end(), std::string_view(text)) != words.end();
}

// The skill object shared by `loot`, `fish` and the gathering failures: rank, max, line and mod.
Validation check_skill(const Value& skill, std::string_view name) {
  QUORVEL_CHECK(require_unsigned(skill, name, {"rank", "max", "line"}));
  // `mod` goes through the signed integer rule, so a negative modifier passes, while the other
  // three must be unsigned. All four are optional here, and callers make sure that `skill` is an
  // object first.
  return require_integers(skill, name, {"mod"});
}

// The short chat lines kept with fishing and gathering failures: kind, text and type.
Validation check_messages(const Value& holder, std::string_view name) {
  // `holder` is the object that contains `msgs`, while `name` is already the full path of the
  // list, for example "fish.msgs". The limit is three entries. A failure inside an entry names the
  // list and the key but not the position, as in "fish.msgs.kind must be a short string".
  QUORVEL_ASSIGN_OR_RETURN(entries, require_object_list(find_member(holder, "msgs"), name, 3));
  for (const Value& entry : entries) {
    QUORVEL_CHECK(require_short_strings(entry, name, {{"kind", 8}, {"text", 160}}));
    QUORVEL_CHECK(require_integers(entry, name, {"type"}));
  }
  return {};
}

// Talent node lists: `sim.talents.nodes` and each member of `sim.talents.legacy`.
Validation check_talent_nodes(const Value* value, std::string_view name) {
  QUORVEL_ASSIGN_OR_RETURN(entries, require_object_list(value, name, 160));
  for (const Value& entry : entries) {
    // Only `id` is mandatory; a node without `rank` or `entry` passes. The limit of 160 applies to
    // each list passed in, not to all lists together.
    QUORVEL_CHECK(require_key(entry, name, "id"));
    QUORVEL_CHECK(require_unsigned(entry, name, {"id", "rank", "entry"}));
  }
  return {};
}

Validation check_player(const Value& observation) {
  // The section is fetched with find_member rather than require_object, so this checker does not
  // itself test that it is an object. The same holds for `target`, `loot` and `quest`.
  const Value* player = find_member(observation, "player");
  if (player == nullptr) return {};
  return require_finite_numbers(*player, "player", {"facing"});
}

Validation check_target(const Value& observation) {
  const Value* target = find_member(observation, "target");
  if (target == nullptr) return {};
  QUORVEL_CHECK(require_finite_numbers(*target, "target", {"healthMax"}));
  QUORVEL_CHECK(require_unsigned(*target, "target", {"reaction"}));
  const Value* bands = find_member(*target, "bands");
  // The helper answers true for a bad value, the reverse of the is_... helpers, so there is no
  // negation here.
  if (bands != nullptr && bands_invalid(*bands)) return failure("target.bands must be five 0/1 digits");
  return {};
}

Validation check_loot(const Value& observation) {
  const Value* loot = find_member(observation, "loot");
  if (loot == nullptr) return {};
  QUORVEL_CHECK(require_unsigned(*loot, "loot", {"spell", "item"}));
  QUORVEL_CHECK(require_booleans(*loot, "loot", {"fromItem"}));
  const Value* skill = find_member(*loot, "skill");
  if (skill == nullptr) return {};
  // Unlike `trainer.filters` or `sim.sheet`, an empty list is not accepted in place of the object
  // here.
  if (!skill->is_object()) return failure("loot.skill must be an object");
  return check_skill(*skill, "loot.skill");
}

Validation check_quest(const Value& observation) {
  const Value* quest = find_member(observation, "quest");
  if (quest == nullptr) return {};
  // At most 20 texts, each held to the 160-byte limit. The lambda fixes that limit, because
  // check_value_list calls its rule with the entry alone.
  return check_value_list(find_member(*quest, "rep"), "quest.rep", 20,
                          [](const Value& entry) { return is_short_string(entry, 160); });
}

Validation check_me(const Value& observation) {
  // Two outcomes are kept apart: a member that is present but not an object is a failure, while an
  // absent one comes back as a null pointer and makes the section valid. The null test has to come
  // before the first dereference.
  QUORVEL_ASSIGN_OR_RETURN(me, require_object(observation, "me"));
  if (me == nullptr) return {};
  QUORVEL_CHECK(require_unsigned(*me, "me", {"level"}));
  return require_short_strings(*me, "me", {{"class", 32}, {"race", 32}, {"faction", 32}});
}

Validation check_interact(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(interact, require_object(observation, "interact"));
  if (interact == nullptr) return {};
  // The unsigned rule on the next line would let a missing `type` pass, so presence is demanded
  // separately. The same pairing is used for the mandatory keys of the other sections.
  QUORVEL_CHECK(require_key(*interact, "interact", "type"));
  QUORVEL_CHECK(require_unsigned(*interact, "interact", {"type"}));
  return require_short_strings(*interact, "interact", {{"npc", 128}});
}

Validation check_gossip(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(gossip, require_object(observation, "gossip"));
  if (gossip == nullptr) return {};
  QUORVEL_CHECK(require_short_strings(*gossip, "gossip", {{"npc", 128}, {"text", 2000}}));
  QUORVEL_CHECK(require_booleans(*gossip, "gossip", {"greeting"}));

  // No key of an option is mandatory, so an empty object is a valid entry. A list of 31 options
  // fails as a whole, before its entries are looked at.
  QUORVEL_ASSIGN_OR_RETURN(options, require_object_list(find_member(*gossip, "options"), "gossip.options", 30));
  for (const Value& entry : options) {
    QUORVEL_CHECK(require_unsigned(entry, "gossip.options", {"id", "icon", "status", "spell"}));
    QUORVEL_CHECK(require_integers(entry, "gossip.options", {"flags"}));
    QUORVEL_CHECK(require_short_strings(entry, "gossip.options", {{"name", 200}}));
  }

  // Both quest lists have the same shape and share one loop, each with its own limit of 30. `name`
  // is a local string because the rules take a string_view, and the text must stay alive through
  // all the calls of the pass. Failures then read like "gossip.active.id is required".
  for (std::string_view member : {"available", "active"}) {
    const std::string name = dotted("gossip", member);
    QUORVEL_ASSIGN_OR_RETURN(quests, require_object_list(find_member(*gossip, member), name, 30));
    for (const Value& entry : quests) {
      QUORVEL_CHECK(require_key(entry, name, "id"));
      QUORVEL_CHECK(require_unsigned(entry, name, {"id", "freq"}));
      QUORVEL_CHECK(require_integers(entry, name, {"level"}));
      QUORVEL_CHECK(require_booleans(entry, name, {"trivial", "repeatable", "complete"}));
    }
  }
  return {};
}

Validation check_trainer(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(trainer, require_object(observation, "trainer"));
  if (trainer == nullptr) return {};
  QUORVEL_CHECK(require_short_strings(*trainer, "trainer", {{"npc", 128}}));
  QUORVEL_CHECK(require_unsigned(*trainer, "trainer", {"count"}));
  QUORVEL_CHECK(require_booleans(*trainer, "trainer", {"tradeskill"}));
  if (const Value* filters = find_member(*trainer, "filters"); filters != nullptr) {
    // An empty list is accepted as a map without entries. The test is needed here because
    // is_bool_map refuses every list; is_number_map, by contrast, accepts an empty one itself.
    const bool empty_list = filters->is_list() && filters->empty();
    if (!empty_list && !is_bool_map(*filters)) return failure("trainer.filters must map filters to booleans");
  }

  QUORVEL_ASSIGN_OR_RETURN(services, require_object_list(find_member(*trainer, "services"), "trainer.services", 200));
  for (const Value& entry : services) {
    QUORVEL_CHECK(require_short_strings(entry, "trainer.services",
                                        {{"name", 100}, {"type", 16}, {"sub", 64}, {"skill", 64}}));
    QUORVEL_CHECK(require_unsigned(entry, "trainer.services", {"level", "cost", "skillRank"}));
    QUORVEL_CHECK(require_booleans(entry, "trainer.services", {"profession"}));
    const Value* category = find_member(entry, "category");
    // The value fails only if it is neither of the two kinds, hence the chain of negations: 7 and
    // "Herbs" pass, while -1 and true fail.
    if (category != nullptr && !category->is_unsigned() && !is_short_string(*category, 64)) {
      return failure("trainer.services.category must be a short string or an unsigned integer");
    }
  }
  return {};
}

Validation check_taxi(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(taxi, require_object(observation, "taxi"));
  if (taxi == nullptr) return {};
  QUORVEL_CHECK(require_short_strings(*taxi, "taxi", {{"npc", 128}}));
  QUORVEL_CHECK(require_unsigned(*taxi, "taxi", {"map"}));
  QUORVEL_ASSIGN_OR_RETURN(nodes, require_object_list(find_member(*taxi, "nodes"), "taxi.nodes", 150));
  for (const Value& entry : nodes) {
    QUORVEL_CHECK(require_key(entry, "taxi.nodes", "id"));
    QUORVEL_CHECK(require_unsigned(entry, "taxi.nodes", {"id", "state", "cost"}));
  }
  return {};
}

Validation check_speech(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(speech, require_object(observation, "speech"));
  if (speech == nullptr) return {};
  QUORVEL_CHECK(require_key(*speech, "speech", "text"));
  // The length rule runs before the word test below, which decides the message: a `kind` over its
  // 16-byte limit is reported as not a short string, while "sing" gets past this line and fails as
  // an unknown kind. A new word in the list below must also fit this limit.
  QUORVEL_CHECK(require_short_strings(*speech, "speech",
                                      {{"text", 500}, {"npc", 128}, {"name", 128}, {"lang", 64}, {"kind", 16}}));
  const Value* kind = find_member(*speech, "kind");
  if (kind != nullptr &&
      !is_one_of(*kind, {"say", "yell", "emote", "party", "whisper", "boss_emote", "boss_whisper"})) {
    return failure("speech.kind is not a known kind");
  }
  return {};
}

Validation check_sim_talents(const Value& talents) {
  QUORVEL_CHECK(require_unsigned(talents, "sim.talents", {"config", "serial"}));
  QUORVEL_CHECK(require_short_strings(talents, "sim.talents", {{"import", 400}}));
  // The list checkers accept a null pointer as an absent list, so the result of find_member can be
  // passed on without a test.
  QUORVEL_CHECK(check_talent_trees(find_member(talents, "trees")));
  QUORVEL_CHECK(check_talent_nodes(find_member(talents, "nodes"), "sim.talents.nodes"));
  QUORVEL_ASSIGN_OR_RETURN(legacy, require_object(talents, "legacy"));
  if (legacy == nullptr) return {};
  // Object members iterate in ascending key order.
  for (const Member& member : legacy->members()) {
    // The key becomes part of the path: a node without an id under key "2" gives
    // "sim.talents.legacy.2.id is required". With the members in key order, the failure reported
    // among several does not depend on the order in which they were written.
    QUORVEL_CHECK(check_talent_nodes(&member.value, "sim.talents.legacy." + std::string(member.key)));
  }
  return {};
}

Validation check_sim(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(sim, require_object(observation, "sim"));
  if (sim == nullptr) return {};
  QUORVEL_CHECK(require_key(*sim, "sim", "zsim"));
  QUORVEL_CHECK(require_unsigned(*sim, "sim", {"zsim", "sex", "classId", "raceId"}));
  QUORVEL_CHECK(require_short_strings(*sim, "sim", {{"build", 64}}));
  QUORVEL_CHECK(require_booleans(*sim, "sim", {"assisted"}));
  // An empty list passes as an empty sheet. Only the kind of the value is tested here, not the
  // members of the sheet.
  if (const Value* sheet = find_member(*sim, "sheet");
      sheet != nullptr && !sheet->is_object() && !(sheet->is_list() && sheet->empty())) {
    return failure("sim.sheet must be an object");
  }
  QUORVEL_CHECK(check_sim_rotation(find_member(*sim, "rotation")));
  QUORVEL_CHECK(check_sim_buffs(find_member(*sim, "buffs")));

  QUORVEL_ASSIGN_OR_RETURN(talents, require_object(*sim, "talents"));
  // Absent talents must not end the function as other absent parts do, because `pet` is still to
  // be checked. The early return for a missing `pet` below is possible only because nothing
  // follows it; a new check belongs above it.
  if (talents != nullptr) QUORVEL_CHECK(check_sim_talents(*talents));

  QUORVEL_ASSIGN_OR_RETURN(pet, require_object(*sim, "pet"));
  if (pet == nullptr) return {};
  QUORVEL_CHECK(require_unsigned(*pet, "sim.pet", {"familyId", "level"}));
  return require_short_strings(*pet, "sim.pet", {{"family", 64}});
}

Validation check_simgear(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(simgear, require_object(observation, "simgear"));
  if (simgear == nullptr) return {};
  QUORVEL_CHECK(require_unsigned(*simgear, "simgear", {"seq"}));
  QUORVEL_ASSIGN_OR_RETURN(gear, require_object_list(find_member(*simgear, "gear"), "simgear.gear", 19));
  for (const Value& entry : gear) {
    QUORVEL_CHECK(require_key(entry, "simgear.gear", "slot"));
    QUORVEL_CHECK(require_key(entry, "simgear.gear", "item"));
    QUORVEL_CHECK(require_unsigned(entry, "simgear.gear", {"slot", "item"}));
    QUORVEL_CHECK(require_short_strings(entry, "simgear.gear", {{"link", 160}}));
    const Value* stats = find_member(entry, "stats");
    // is_number_map already accepts an empty list as an empty map, so no separate test for one is
    // needed here.
    if (stats != nullptr && !is_number_map(*stats)) {
      return failure("simgear.gear.stats must map stat names to numbers");
    }
  }
  return check_temp_enchants(find_member(*simgear, "tempEnchants"));
}

Validation check_simtip(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(simtip, require_object(observation, "simtip"));
  if (simtip == nullptr) return {};
  QUORVEL_CHECK(require_unsigned(*simtip, "simtip", {"seq", "part", "of"}));
  QUORVEL_ASSIGN_OR_RETURN(spells, require_object_list(find_member(*simtip, "spells"), "simtip.spells", 24));
  for (const Value& entry : spells) {
    QUORVEL_CHECK(require_key(entry, "simtip.spells", "id"));
    QUORVEL_CHECK(require_unsigned(entry, "simtip.spells", {"id"}));
    QUORVEL_CHECK(require_short_strings(entry, "simtip.spells", {{"text", 600}}));
  }
  return {};
}

Validation check_spellbook(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(spellbook, require_object(observation, "spellbook"));
  if (spellbook == nullptr) return {};
  // The limit of 200 ids inside check_id_list counts for each of the three lists on its own.
  // `over` differs in shape: its entries are pairs of unsigned integers, such as [100, 200].
  QUORVEL_CHECK(check_id_list(find_member(*spellbook, "known"), "spellbook.known"));
  QUORVEL_CHECK(check_id_list(find_member(*spellbook, "future"), "spellbook.future"));
  QUORVEL_CHECK(check_id_list(find_member(*spellbook, "pet"), "spellbook.pet"));
  return check_spellbook_over(find_member(*spellbook, "over"));
}

Validation check_money(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(money, require_object(observation, "money"));
  if (money == nullptr) return {};
  QUORVEL_CHECK(require_key(*money, "money", "text"));
  return require_short_strings(*money, "money", {{"text", 200}, {"source", 128}});
}

Validation check_fish(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(fish, require_object(observation, "fish"));
  if (fish == nullptr) return {};
  QUORVEL_CHECK(require_key(*fish, "fish", "spell"));
  QUORVEL_CHECK(require_unsigned(*fish, "fish", {"spell", "ms", "loot"}));
  QUORVEL_CHECK(require_short_strings(*fish, "fish", {{"outcome", 16}}));
  const Value* outcome = find_member(*fish, "outcome");
  if (outcome != nullptr && !is_one_of(*outcome, {"none", "catch", "failed", "message"})) {
    return failure("fish.outcome is not a known outcome");
  }
  if (const Value* skill = find_member(*fish, "skill"); skill != nullptr) {
    // The test is written out so that the message carries the full path; require_object would
    // build it from the member name alone and say "skill must be an object".
    if (!skill->is_object()) return failure("fish.skill must be an object");
    QUORVEL_CHECK(check_skill(*skill, "fish.skill"));
  }
  QUORVEL_CHECK(check_fish_lure(find_member(*fish, "lure")));
  return check_messages(*fish, "fish.msgs");
}

Validation check_band(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(band, require_object(observation, "band"));
  if (band == nullptr) return {};
  QUORVEL_CHECK(require_key(*band, "band", "guid"));
  QUORVEL_CHECK(require_short_strings(*band, "band", {{"guid", 128}}));
  QUORVEL_ASSIGN_OR_RETURN(samples, require_object_list(find_member(*band, "samples"), "band.samples", 8));
  for (const Value& entry : samples) {
    QUORVEL_CHECK(require_finite_numbers(entry, "band.samples", {"x", "y", "uiX", "uiY"}));
    QUORVEL_CHECK(require_unsigned(entry, "band.samples", {"map"}));
    const Value* bands = find_member(entry, "b");
    if (bands != nullptr && bands_invalid(*bands)) return failure("band.samples.b must be five 0/1 digits");
  }
  return {};
}

// The counted lines of a kill: its `xp` (at most 3) and `rep` (at most 10) messages.
Validation check_kill_lines(const Value& kill) {
  // Each member travels with its own limit, so one loop body serves both lists: four `xp` lines
  // fail with "tally.kills.xp must be a list of at most 3 entries", while four `rep` lines pass.
  // The array size is written out as 2 and has to grow with any added pair.
  for (auto [member, limit] : std::array<std::pair<std::string_view, std::size_t>, 2>{{{"xp", 3}, {"rep", 10}}}) {
    const std::string name = dotted("tally.kills", member);
    QUORVEL_ASSIGN_OR_RETURN(lines, require_object_list(find_member(kill, member), name, limit));
    for (const Value& line : lines) {
      QUORVEL_CHECK(require_key(line, name, "text"));
      QUORVEL_CHECK(require_short_strings(line, name, {{"text", 160}}));
      QUORVEL_CHECK(require_unsigned(line, name, {"n"}));
    }
  }
  return {};
}

Validation check_tally_kills(const Value& tally) {
  QUORVEL_ASSIGN_OR_RETURN(kills, require_object_list(find_member(tally, "kills"), "tally.kills", 60));
  for (const Value& entry : kills) {
    QUORVEL_CHECK(require_key(entry, "tally.kills", "npc"));
    QUORVEL_CHECK(require_unsigned(entry, "tally.kills", {"npc", "n", "lo", "hi", "preset"}));
    QUORVEL_CHECK(require_booleans(entry, "tally.kills", {"rested", "party"}));
    // Runs once for each kill, so the line limits apply to a single kill and not to the whole
    // tally.
    QUORVEL_CHECK(check_kill_lines(entry));
  }
  return {};
}

Validation check_tally_skillups(const Value& tally) {
  QUORVEL_ASSIGN_OR_RETURN(skillups, require_object_list(find_member(tally, "skillups"), "tally.skillups", 30));
  for (const Value& entry : skillups) {
    QUORVEL_CHECK(require_key(entry, "tally.skillups", "text"));
    QUORVEL_CHECK(require_short_strings(entry, "tally.skillups", {{"text", 160}, {"source", 128}}));
    QUORVEL_CHECK(require_unsigned(entry, "tally.skillups", {"spell"}));
  }
  return {};
}

Validation check_tally_gather_fails(const Value& tally) {
  QUORVEL_ASSIGN_OR_RETURN(fails, require_object_list(find_member(tally, "gatherFails"), "tally.gatherFails", 30));
  for (const Value& entry : fails) {
    QUORVEL_CHECK(require_key(entry, "tally.gatherFails", "spell"));
    QUORVEL_CHECK(require_unsigned(entry, "tally.gatherFails", {"spell"}));
    QUORVEL_CHECK(require_short_strings(entry, "tally.gatherFails", {{"target", 128}}));
    if (const Value* skill = find_member(entry, "skill"); skill != nullptr) {
      if (!skill->is_object()) return failure("tally.gatherFails.skill must be an object");
      QUORVEL_CHECK(check_skill(*skill, "tally.gatherFails.skill"));
    }
    QUORVEL_CHECK(check_messages(entry, "tally.gatherFails.msgs"));
  }
  return {};
}

Validation check_tally_encounters(const Value& tally) {
  QUORVEL_ASSIGN_OR_RETURN(encounters,
                           require_object_list(find_member(tally, "encounters"), "tally.encounters", 20));
  for (const Value& entry : encounters) {
    QUORVEL_CHECK(require_key(entry, "tally.encounters", "id"));
    // `success` is checked as an unsigned integer and not as a boolean: 1 passes, true fails.
    QUORVEL_CHECK(require_unsigned(entry, "tally.encounters", {"id", "difficulty", "size", "success"}));
    QUORVEL_CHECK(require_short_strings(entry, "tally.encounters", {{"name", 128}}));
    // The inner list is limited per encounter. With at most 20 encounters of 10 units each, one
    // tally can hold no more than 200 units.
    QUORVEL_ASSIGN_OR_RETURN(units, require_object_list(find_member(entry, "units"), "tally.encounters.units", 10));
    for (const Value& unit : units) {
      QUORVEL_CHECK(require_key(unit, "tally.encounters.units", "npc"));
      QUORVEL_CHECK(require_unsigned(unit, "tally.encounters.units", {"npc"}));
      QUORVEL_CHECK(require_short_strings(unit, "tally.encounters.units", {{"name", 128}}));
    }
  }
  return {};
}

Validation check_tally_seen(const Value& tally) {
  QUORVEL_ASSIGN_OR_RETURN(seen, require_object_list(find_member(tally, "seen"), "tally.seen", 200));
  for (const Value& entry : seen) {
    QUORVEL_CHECK(require_key(entry, "tally.seen", "npc"));
    QUORVEL_CHECK(require_unsigned(entry, "tally.seen", {"npc", "map", "n", "reaction"}));
    // This list checks `lo` and `hi` with the signed rule, whereas `tally.kills` uses the unsigned
    // one: -1 passes here and fails there.
    QUORVEL_CHECK(require_integers(entry, "tally.seen", {"lo", "hi"}));
    QUORVEL_CHECK(require_short_strings(entry, "tally.seen", {{"class", 32}}));
  }
  return {};
}

Validation check_tally_vignettes(const Value& tally) {
  QUORVEL_ASSIGN_OR_RETURN(vignettes, require_object_list(find_member(tally, "vignettes"), "tally.vignettes", 60));
  for (const Value& entry : vignettes) {
    QUORVEL_CHECK(require_key(entry, "tally.vignettes", "object"));
    QUORVEL_CHECK(require_short_strings(entry, "tally.vignettes", {{"object", 128}, {"name", 128}}));
    QUORVEL_CHECK(require_unsigned(entry, "tally.vignettes", {"id", "type", "map"}));
    QUORVEL_CHECK(require_finite_numbers(entry, "tally.vignettes", {"uiX", "uiY"}));
    QUORVEL_CHECK(require_booleans(entry, "tally.vignettes", {"dead"}));
  }
  return {};
}

Validation check_tally_objects(const Value& tally) {
  QUORVEL_ASSIGN_OR_RETURN(objects, require_object_list(find_member(tally, "objects"), "tally.objects", 150));
  for (const Value& entry : objects) {
    QUORVEL_CHECK(require_key(entry, "tally.objects", "guid"));
    QUORVEL_CHECK(require_short_strings(entry, "tally.objects", {{"guid", 128}}));
    QUORVEL_CHECK(require_finite_numbers(entry, "tally.objects", {"x", "y", "uiX", "uiY", "facing"}));
    QUORVEL_CHECK(require_unsigned(entry, "tally.objects", {"map"}));
    const Value* reach = find_member(entry, "reach");
    // `reach` is optional for each object. This has to be `continue`: a return would accept the
    // remaining objects unchecked.
    if (reach == nullptr) continue;
    if (!reach->is_object() && !(reach->is_list() && reach->empty())) {
      return failure("tally.objects.reach must be an object");
    }
    QUORVEL_CHECK(require_finite_numbers(*reach, "tally.objects.reach", {"x", "y", "uiX", "uiY", "facing"}));
    QUORVEL_CHECK(require_unsigned(*reach, "tally.objects.reach", {"map"}));
  }
  return {};
}

Validation check_tally(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(tally, require_object(observation, "tally"));
  if (tally == nullptr) return {};
  // Each part accepts its own absence, so an empty tally is valid. The order of the calls decides
  // which failure is reported when several parts are bad.
  QUORVEL_CHECK(check_tally_kills(*tally));
  QUORVEL_CHECK(check_tally_skillups(*tally));
  QUORVEL_CHECK(check_tally_gather_fails(*tally));
  QUORVEL_CHECK(check_tally_encounters(*tally));
  QUORVEL_CHECK(check_tally_seen(*tally));
  QUORVEL_CHECK(check_tally_vignettes(*tally));
  return check_tally_objects(*tally);
}

Validation check_feedback(const Value& observation) {
  QUORVEL_ASSIGN_OR_RETURN(feedback, require_object(observation, "feedback"));
  if (feedback == nullptr) return {};
  QUORVEL_CHECK(require_key(*feedback, "feedback", "text"));
  return require_short_strings(*feedback, "feedback", {{"text", 500}, {"target", 128}});
}

}  // namespace

// The rule looks at how the value is stored, not only at its size. For numbers read by
// text_scan.hpp, 5 is unsigned, while 5.0, -0 and 18446744073709551616, one more than 64 bits can
// hold, become floats and fail.
Validation require_unsigned(const Value& object, std::string_view name, KeyList keys) {
  return require_each(object, name, keys, [](const Value& value) { return value.is_unsigned(); }, "must be an unsigned integer");
}

// Negative whole numbers pass as well. A float fails even when its value is whole, so 3.0 is
// refused.
Validation require_integers(const Value& object, std::string_view name, KeyList keys) {
  return require_each(object, name, keys, [](const Value& value) { return value.is_integer(); }, "must be an integer");
}

// The rule for coordinates and other measures: fractions and negative values pass, infinities and
// NaN do not.
Validation require_finite_numbers(const Value& object, std::string_view name, KeyList keys) {
  return require_each(object, name, keys, is_finite_number, "must be a finite number");
}

Validation require_booleans(const Value& object, std::string_view name, KeyList keys) {
  return require_each(object, name, keys, [](const Value& value) { return value.is_boolean(); }, "must be a boolean");
}

// Each key brings its own limit, which is why this does not go through require_each with its
// single rule. Limits count bytes, so a non-ASCII character in UTF-8 uses two to four of them. The
// message is the same for a value of another kind and for a text that is too long.
Validation require_short_strings(const Value& object, std::string_view name,
                                 std::initializer_list<ShortStringKey> keys) {
  for (const ShortStringKey& rule : keys) {
    const Value* value = find_member(object, rule.key);
    if (value != nullptr && !is_short_string(*value, rule.max_bytes)) {
      return failure(dotted(name, rule.key) + " must be a short string");
    }
  }
  return {};
}

// Tests presence only and never looks at the value, so it is used together with a type rule for
// the same key.
Validation require_key(const Value& object, std::string_view name, std::string_view key) {
  if (find_member(object, key) == nullptr) return failure(dotted(name, key) + " is required");
  return {};
}

// Gives a null pointer for an absent member, a pointer to the object inside `container` when
// present, and an error for any other kind. The message holds only `member`, so a bad
// `sim.talents` reads "talents must be an object".
std::expected<const Value*, std::string> require_object(const Value& container, std::string_view member) {
  const Value* value = find_member(container, member);
  if (value != nullptr && !value->is_object()) return failure(std::string(member) + " must be an object");
  return value;
}

std::expected<std::span<const Value>, std::string> require_object_list(const Value* value, std::string_view name,
                                                                      std::size_t max_entries) {
  // An absent list and an empty object both become an empty span, so the loops of the callers run
  // zero times and need no null test.
  if (value == nullptr || is_empty_object(*value)) return std::span<const Value>();
  if (!value->is_list() || value->size() > max_entries) {
    return failure(std::string(name) + " must be a list of at most " + std::to_string(max_entries) + " entries");
  }
  const auto entries = value->items();
  // Every entry is proved to be an object here, before the span is handed out, so callers can look
  // up members without testing each entry. A single entry of another kind refuses the whole list.
  if (!std::all_of(entries.begin(), entries.end(), [](const Value& entry) { return entry.is_object(); })) {
    return failure(std::string(name) + " entries must be objects");
  }
  return entries;
}

// This and the small checkers below only bind a path, a limit and an entry rule to
// check_value_list. The limit is also printed in the message, so a change here changes both.
Validation check_sim_rotation(const Value* value) {
  return check_value_list(value, "sim.rotation", 40, is_unsigned_entry);
}

Validation check_sim_buffs(const Value* value) { return check_value_list(value, "sim.buffs", 40, is_unsigned_pair); }

Validation check_talent_trees(const Value* value) {
  return check_value_list(value, "sim.talents.trees", 8, is_unsigned_entry);
}

Validation check_temp_enchants(const Value* value) {
  return check_value_list(value, "simgear.tempEnchants", 4, is_unsigned_entry);
}

// Takes the path from the caller because several `spellbook` lists share the rule; the limit of
// 200 is the same for each.
Validation check_id_list(const Value* value, std::string_view name) {
  return check_value_list(value, name, 200, is_unsigned_entry);
}

Validation check_spellbook_over(const Value* value) {
  return check_value_list(value, "spellbook.over", 200, is_unsigned_pair);
}

Validation check_fish_lure(const Value* value) { return check_value_list(value, "fish.lure", 4, is_unsigned_entry); }

bool is_bool_map(const Value& object) {
  // The kind is tested first, so the members are visited only for an object of at most three
  // entries. An empty object passes. A fourth entry makes the answer false even if all values are
  // booleans.
  return object.is_object() && object.size() <= 3 &&
         std::all_of(object.members().begin(), object.members().end(),
                     [](const Member& member) { return member.value.is_boolean(); });
}

bool is_number_map(const Value& value) {
  // A list is settled here: an empty one stands for an empty map, and any other is refused. Only
  // objects go on to the limit of 16 members and the test of each value.
  if (value.is_list()) return value.empty();
  return value.is_object() && value.size() <= 16 &&
         std::all_of(value.members().begin(), value.members().end(),
                     [](const Member& member) { return is_finite_number(member.value); });
}

// True means the value is bad. "01101" gives false; "0110" (four characters), "01201" (a digit
// other than 0 or 1) and the number 11111 (not a string) give true.
bool bands_invalid(const Value& value) {
  if (!value.is_string()) return true;
  const auto& text = value.text();
  return text.size() != 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == '1'; });
}

// Runs the section checkers in a fixed order, which decides what is reported when several sections
// are bad. The checkers look up members by name, so an unknown member is not reported, and a new
// section is checked only once it has a call here. That call must stand above the last line, which
// returns directly.
Validation validate_observation_sections(const Value& observation) {
  QUORVEL_CHECK(check_player(observation));
  QUORVEL_CHECK(check_target(observation));
  QUORVEL_CHECK(check_loot(observation));
  QUORVEL_CHECK(check_quest(observation));
  QUORVEL_CHECK(check_me(observation));
  QUORVEL_CHECK(check_interact(observation));
  QUORVEL_CHECK(check_gossip(observation));
  QUORVEL_CHECK(check_trainer(observation));
  QUORVEL_CHECK(check_taxi(observation));
  QUORVEL_CHECK(check_speech(observation));
  QUORVEL_CHECK(check_sim(observation));
  QUORVEL_CHECK(check_simgear(observation));
  QUORVEL_CHECK(check_simtip(observation));
  QUORVEL_CHECK(check_spellbook(observation));
  QUORVEL_CHECK(check_money(observation));
  QUORVEL_CHECK(check_fish(observation));
  QUORVEL_CHECK(check_band(observation));
  QUORVEL_CHECK(check_tally(observation));
  return check_feedback(observation);
}

}  // namespace quorvel::collection
