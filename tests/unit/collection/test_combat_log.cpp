/*
 * Pins down how a combat log is prepared before it is handed on: which lines survive, how GUIDs
 * and names in them are replaced, and where the result is cut into chunks. The tests go from the
 * inside out: one event through rewrite_combat_log_line, then the helpers for timestamps, fields,
 * GUID kinds and flags, then whole logs through the splitter. Input and expected text share one
 * vocabulary, since with_units expands placeholders such as <ME> and role_pseudonym turns the same
 * GUIDs into readable words. The set of fought units is the state that earlier lines leave for
 * later ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "collection/combat_log.hpp"
#include "support/cache_tests.hpp"
#include "support/combat_log_tests.hpp"
#include "support/combat_log_lines.hpp"
#include "support/scratch.hpp"

namespace {

using quorvel::collection::as_bytes;
using quorvel::collection::FoughtUnits;
using quorvel::collection::kCombatLogReadBlockBytes;
using quorvel::collection::kMaxCombatLogChunkBytes;
using quorvel::collection::kMaxCombatLogLineBytes;
using quorvel::collection::RewriteOutcome;
using namespace quorvel::test;

using Kind = RewriteOutcome::Kind;

// A GUID that is not listed becomes UNKNOWN, so one that reaches the pseudonym altered or cut
// short shows up as a mismatch in the expected text. A word such as ME in Player-x-ME tells at
// once which GUID was asked about.
std::string role_pseudonym(std::string_view guid) {
  // Built once, on the first call. The keys are views, so they must point at text that lives as
  // long as the map. Short forms such as "Creature-0-4372" and "Player-" are listed because the
  // rewriter accepts them as whole GUIDs.
  static const std::map<std::string_view, std::string> kRoles = {
      {kMe, "ME"},
      {kBob, "BOB"},
      {kGnoll, "GNOLL"},
      {kWolf, "WOLF"},
      {"Vehicle-0-4372-0-12-33334-0000ABCDEF", "CART"},
      {"GameObject-0-4372-0-12-2843-0000ABCDEF", "CHEST"},
      {"Item-4372-0-400000012345678", "SWORD"},
      {"Vignette-0-4372-0-12-4127-0000ABCDEF", "MARK"},
      {"Creature-0-4372", "SHORT"},
      {"Creature-0-1-2-3-77", "SIX"},
      {"Player-", "BARE"},
  };
  const auto found = kRoles.find(guid);
  return found == kRoles.end() ? "UNKNOWN" : found->second;
}

// ---- The rewriter ----

struct RewriteCase {
  const char* name;
  // Carries no timestamp, because the rewriter takes the event text by itself.
  std::string event;                       // with <ME>, <BOB>, <GNOLL>, <WOLF> placeholders
  // Stands for units met on earlier lines of a log. It can decide the outcome: a periodic hit
  // without a source on <GNOLL> is kept if <GNOLL> is listed here and dropped if it is not.
  std::vector<std::string> fought_before;  // placeholders allowed
  // kDropped is a readable line that has nothing to do with the player's own fights. kFailed is a
  // line that cannot be read, or whose text would still show a player GUID or a suspicious name.
  // The difference matters to the splitter, which counts failed lines but gives no count for
  // dropped ones.
  Kind kind;
  // Rows of the other kinds leave this empty, and the test then demands an empty outcome text, so
  // a half-rewritten line cannot get out.
  std::string text;                        // for kKept
  // Listed in order and with repeats, as the rewriter asks again for a GUID it has just asked
  // about. Dropped rows have none, because that decision falls before anything is replaced; rows
  // that fail the final checks do have them.
  std::vector<std::string> calls;          // GUIDs handed to the pseudonym, placeholders allowed
  // The whole set afterwards, including what was in it before. A line that fails the final checks
  // still leaves its unit here, so a later line about that unit can be kept.
  std::vector<std::string> fought_after;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RewriteCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

// What kOwnHit becomes after rewriting. Rows append a tail to kOwnHit and the expected form of
// that tail to this one, so a row shows just the part it is about. It has nine fields, the fewest
// an ordinary event may have: the event name and four for each unit.
const std::string kOwnHitOut = R"(SPELL_DAMAGE,Player-x-ME,"player",0x511,0x0,Creature-x-1234-GNOLL,"Gnoll",0xa48,0x0)";

// A unit is the player's own when bit zero of its first flags field is set: 0x511 and 0x1111
// count, 0x548 and 0x1112 do not. An ordinary line with an own unit on either side is kept, and a
// creature or vehicle on the other side is remembered, while another player or the empty GUID is
// not. Without an own unit, a line is kept if its source is the empty GUID and its destination was
// fought before. A foreign source hitting a fought unit is dropped.
std::vector<RewriteCase> rewrite_cases() {
  // In kinds that carry an id, it is the sixth dash-separated part of the GUID:
  // Creature-0-1-2-3-77 gives Creature-x-77-SIX, while Creature-0-4372 is too short and gives id
  // 0. The field after a GUID is treated as its name unless it is a GUID itself. A player's name
  // is replaced with or without quotes, other names when quoted. A creature's name loses its
  // quotes and everything from the first dash, then gets one pair back, so """Gnoll,
  // Brute-King-""" becomes "Gnoll, Brute". Names of items and vignettes are emptied.
  return {
      // Every GUID kind and the name that follows it.
      {"player_hits_creature", kOwnHit + R"(,133,"Fireball",0x4)", {}, Kind::kKept, kOwnHitOut + R"(,133,"Fireball",0x4)",
       {"<ME>", "<GNOLL>"}, {"<GNOLL>"}},
      {"pet_hits_creature", R"(SWING_DAMAGE,<WOLF>,"Wolfie",0x1111,0x0,<GNOLL>,"Gnoll",0xa48,0x0,12)", {}, Kind::kKept,
       R"(SWING_DAMAGE,Pet-x-165189-WOLF,"pet",0x1111,0x0,Creature-x-1234-GNOLL,"Gnoll",0xa48,0x0,12)",
       {"<WOLF>", "<GNOLL>"}, {"<GNOLL>"}},
      {"vehicle_and_game_object",
       R"(SPELL_CAST_SUCCESS,<ME>,"Aly",0x511,0x0,Vehicle-0-4372-0-12-33334-0000ABCDEF,"Siege-Cart-Mk2",0xa48,0x0,)"
       R"(GameObject-0-4372-0-12-2843-0000ABCDEF,"Old-Chest")",
       {}, Kind::kKept,
       R"(SPELL_CAST_SUCCESS,Player-x-ME,"player",0x511,0x0,Vehicle-x-33334-CART,"Siege",0xa48,0x0,)"
       R"(GameObject-x-2843-CHEST,"Old")",
       {"<ME>", "Vehicle-0-4372-0-12-33334-0000ABCDEF", "GameObject-0-4372-0-12-2843-0000ABCDEF"},
       {"Vehicle-0-4372-0-12-33334-0000ABCDEF"}},
      {"item_and_vignette_names_emptied",
       R"(SPELL_AURA_APPLIED,<ME>,"Aly-Realm",0x511,0x0,0000000000000000,nil,0x80000000,0x0,)"
       R"(Item-4372-0-400000012345678,"Sword of Dawn",Vignette-0-4372-0-12-4127-0000ABCDEF,"Rare-Spot")",
       {}, Kind::kKept,
       R"(SPELL_AURA_APPLIED,Player-x-ME,"player",0x511,0x0,0000000000000000,nil,0x80000000,0x0,Item-x-SWORD,"",Vignette-x-MARK,"")",
       {"<ME>", "Item-4372-0-400000012345678", "Vignette-0-4372-0-12-4127-0000ABCDEF"}, {}},
      {"creature_of_three_parts_has_id_zero", R"(SPELL_DAMAGE,<ME>,"Aly",0x511,0x0,Creature-0-4372,"Gnoll-Brute",0xa48,0x0)",
       {}, Kind::kKept, R"(SPELL_DAMAGE,Player-x-ME,"player",0x511,0x0,Creature-x-0-SHORT,"Gnoll",0xa48,0x0)",
       {"<ME>", "Creature-0-4372"}, {"Creature-0-4372"}},
      {"creature_of_six_parts_ends_in_its_id", R"(SPELL_DAMAGE,<ME>,"Aly",0x511,0x0,Creature-0-1-2-3-77,"Gnoll",0xa48,0x0)",
       {}, Kind::kKept, R"(SPELL_DAMAGE,Player-x-ME,"player",0x511,0x0,Creature-x-77-SIX,"Gnoll",0xa48,0x0)",
       {"<ME>", "Creature-0-1-2-3-77"}, {"Creature-0-1-2-3-77"}},
      {"bare_player_kind", R"(SPELL_HEAL,Player-,"Aly",0x511,0x0,0000000000000000,"Nobody-Here",0x0,0x0)", {}, Kind::kKept,
       R"(SPELL_HEAL,Player-x-BARE,"player",0x511,0x0,0000000000000000,"Nobody-Here",0x0,0x0)", {"Player-"}, {}},
      {"same_guid_twice_is_asked_twice", R"(SPELL_HEAL,<ME>,"Aly",0x511,0x0,<ME>,"Aly",0x511,0x0)", {}, Kind::kKept,
       R"(SPELL_HEAL,Player-x-ME,"player",0x511,0x0,Player-x-ME,"player",0x511,0x0)", {"<ME>", "<ME>"}, {}},
      {"guid_after_guid_is_a_guid", kOwnHit + ",<GNOLL>,<GNOLL>,\"Gnoll-Brute\"", {}, Kind::kKept,
       kOwnHitOut + R"(,Creature-x-1234-GNOLL,Creature-x-1234-GNOLL,"Gnoll")", {"<ME>", "<GNOLL>", "<GNOLL>", "<GNOLL>"},
       {"<GNOLL>"}},

      // Which name fields are replaced.
      {"unquoted_player_name_replaced_unquoted", R"(SPELL_DAMAGE,<ME>,Aly-Realm,0x511,0x0,<GNOLL>,Gnoll-Brute,0xa48,0x0)",
       {}, Kind::kKept, R"(SPELL_DAMAGE,Player-x-ME,player,0x511,0x0,Creature-x-1234-GNOLL,Gnoll-Brute,0xa48,0x0)",
       {"<ME>", "<GNOLL>"}, {"<GNOLL>"}},
      {"unquoted_destination_player_name_replaced", R"(SPELL_DAMAGE,<ME>,"Aly",0x511,0x0,<BOB>,Bob,0x548,0x0)", {},
       Kind::kKept, R"(SPELL_DAMAGE,Player-x-ME,"player",0x511,0x0,Player-x-BOB,player,0x548,0x0)", {"<ME>", "<BOB>"},
       {}},
      {"unquoted_player_name_among_event_values_replaced", kOwnHit + ",<BOB>,Bob-Realm,0x514", {}, Kind::kKept,
       kOwnHitOut + ",Player-x-BOB,player,0x514", {"<ME>", "<GNOLL>", "<BOB>"}, {"<GNOLL>"}},
      {"empty_guid_after_player_guid_kept", kOwnHit + R"(,133,"Fireball",0x4,<ME>,0000000000000000,310,400)", {},
       Kind::kKept, kOwnHitOut + R"(,133,"Fireball",0x4,Player-x-ME,0000000000000000,310,400)",
       {"<ME>", "<GNOLL>", "<ME>"}, {"<GNOLL>"}},
      {"unquoted_pet_name_kept", R"(SWING_DAMAGE,<WOLF>,Wolfie,0x1111,0x0,<GNOLL>,"Gnoll",0xa48,0x0)", {}, Kind::kKept,
       R"(SWING_DAMAGE,Pet-x-165189-WOLF,Wolfie,0x1111,0x0,Creature-x-1234-GNOLL,"Gnoll",0xa48,0x0)",
       {"<WOLF>", "<GNOLL>"}, {"<GNOLL>"}},
      {"empty_name_kept", R"(SPELL_DAMAGE,<ME>,,0x511,0x0,<GNOLL>,,0xa48,0x0)", {}, Kind::kKept,
       R"(SPELL_DAMAGE,Player-x-ME,,0x511,0x0,Creature-x-1234-GNOLL,,0xa48,0x0)", {"<ME>", "<GNOLL>"}, {"<GNOLL>"}},
      {"name_after_empty_guid_kept", R"(SPELL_DAMAGE,<ME>,"Aly",0x511,0x0,0000000000000000,"Gnoll-Brute",0x0,0x0)", {},
       Kind::kKept, R"(SPELL_DAMAGE,Player-x-ME,"player",0x511,0x0,0000000000000000,"Gnoll-Brute",0x0,0x0)", {"<ME>"},
       {}},
      {"creature_name_loses_every_quote_and_dash_tail",
       R"(SPELL_DAMAGE,<ME>,"Aly",0x511,0x0,<GNOLL>,"""Gnoll, Brute-King-""",0xa48,0x0)", {}, Kind::kKept,
       R"(SPELL_DAMAGE,Player-x-ME,"player",0x511,0x0,Creature-x-1234-GNOLL,"Gnoll, Brute",0xa48,0x0)",
       {"<ME>", "<GNOLL>"}, {"<GNOLL>"}},
      {"creature_name_without_dash_whole", R"(SPELL_DAMAGE,<ME>,"Aly",0x511,0x0,<GNOLL>,"Gnoll Brute",0xa48,0x0)", {},
       Kind::kKept, R"(SPELL_DAMAGE,Player-x-ME,"player",0x511,0x0,Creature-x-1234-GNOLL,"Gnoll Brute",0xa48,0x0)",
       {"<ME>", "<GNOLL>"}, {"<GNOLL>"}},

      // Own units and what is remembered.
      {"own_destination_remembers_source", R"(SPELL_DAMAGE,<GNOLL>,"Gnoll",0x548,0x0,<ME>,"Aly",0x511,0x0)", {},
       Kind::kKept, R"(SPELL_DAMAGE,Creature-x-1234-GNOLL,"Gnoll",0x548,0x0,Player-x-ME,"player",0x511,0x0)",
       {"<GNOLL>", "<ME>"}, {"<GNOLL>"}},
      {"other_player_not_remembered", R"(SPELL_DAMAGE,<ME>,"Aly",0x511,0x0,<BOB>,"Bob-Realm",0x548,0x0)", {},
       Kind::kKept, R"(SPELL_DAMAGE,Player-x-ME,"player",0x511,0x0,Player-x-BOB,"player",0x548,0x0)",
       {"<ME>", "<BOB>"}, {}},
      {"other_players_fight_dropped", R"(SPELL_DAMAGE,<BOB>,"Bob",0x548,0x0,<GNOLL>,"Gnoll",0xa48,0x0)", {"<GNOLL>"},
       Kind::kDropped, "", {}, {"<GNOLL>"}},
      {"no_source_on_fought_unit_kept", R"(SPELL_PERIODIC_DAMAGE,0000000000000000,nil,0x80000000,0x80000000,<GNOLL>,"Gnoll-Brute",0xa48,0x0)",
       {"<GNOLL>"}, Kind::kKept,
       R"(SPELL_PERIODIC_DAMAGE,0000000000000000,nil,0x80000000,0x80000000,Creature-x-1234-GNOLL,"Gnoll",0xa48,0x0)",
       {"<GNOLL>"}, {"<GNOLL>"}},
      {"no_source_on_unfought_unit_dropped", R"(SPELL_PERIODIC_DAMAGE,0000000000000000,nil,0x80000000,0x80000000,<GNOLL>,"Gnoll",0xa48,0x0)",
       {}, Kind::kDropped, "", {}, {}},
      {"foreign_source_on_fought_unit_dropped", R"(SPELL_DAMAGE,<WOLF>,"Wolfie",0x1112,0x0,<GNOLL>,"Gnoll",0xa48,0x0)",
       {"<GNOLL>"}, Kind::kDropped, "", {}, {"<GNOLL>"}},

      // Special events: kept as they stand, unless they name a player GUID.
      {"version_header", "COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,1.15.2,PROJECT_ID,2", {}, Kind::kKept,
       "COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,1.15.2,PROJECT_ID,2", {}, {}},
      {"zone_change", R"(ZONE_CHANGE,1429,"Elwynn Forest",0)", {}, Kind::kKept, R"(ZONE_CHANGE,1429,"Elwynn Forest",0)", {},
       {}},
      {"map_change_with_guid_not_rewritten", "MAP_CHANGE,<GNOLL>,\"Name-Realm-\"", {}, Kind::kKept,
       "MAP_CHANGE,<GNOLL>,\"Name-Realm-\"", {}, {}},
      {"encounter_start_alone", "ENCOUNTER_START", {}, Kind::kKept, "ENCOUNTER_START", {}, {}},
      {"encounter_end_naming_player", "ENCOUNTER_END,2847,\"<ME>\",14", {}, Kind::kFailed, "", {}, {}},
      {"special_with_player_dash_letter", "ENCOUNTER_END,Player-x", {}, Kind::kKept, "ENCOUNTER_END,Player-x", {}, {}},
      {"near_special_name_is_ordinary", "ZONE_CHANGED,1429,\"Elwynn\",0", {}, Kind::kFailed, "", {}, {}},
      {"quoted_special_name_is_ordinary", "\"ZONE_CHANGE\",1429", {}, Kind::kFailed, "", {}, {}},

      // Field count, unit GUIDs and flags.
      {"eight_fields", R"(SPELL_DAMAGE,<ME>,"Aly",0x511,0x0,<GNOLL>,"Gnoll",0xa48)", {}, Kind::kFailed, "", {}, {}},
      {"source_not_a_guid", R"(SPELL_DAMAGE,nil,"Aly",0x511,0x0,<GNOLL>,"Gnoll",0xa48,0x0)", {}, Kind::kFailed, "", {}, {}},
      {"destination_of_unknown_kind", R"(SPELL_DAMAGE,<ME>,"Aly",0x511,0x0,Boss-1-2,"Gnoll",0xa48,0x0)", {}, Kind::kFailed,
       "", {}, {}},
      {"kind_is_case_sensitive", R"(SPELL_DAMAGE,player-1-2,"Aly",0x511,0x0,<GNOLL>,"Gnoll",0xa48,0x0)", {}, Kind::kFailed,
       "", {}, {}},
      {"flags_capital_x", R"(SPELL_DAMAGE,<ME>,"Aly",0X511,0x0,<GNOLL>,"Gnoll",0xa48,0x0)", {}, Kind::kFailed, "", {}, {}},
      {"flags_without_0x", R"(SPELL_DAMAGE,<ME>,"Aly",511,0x0,<GNOLL>,"Gnoll",0xa48,0x0)", {}, Kind::kFailed, "", {}, {}},
      {"destination_flags_too_wide", R"(SPELL_DAMAGE,<ME>,"Aly",0x511,0x0,<GNOLL>,"Gnoll",0x100000000,0x0)", {},
       Kind::kFailed, "", {}, {}},
      {"flags_plus_and_zeros_pass", R"(SPELL_DAMAGE,<ME>,"Aly",0x+511,0x0,<GNOLL>,"Gnoll",0x00000000a48,0x0)", {},
       Kind::kKept, R"(SPELL_DAMAGE,Player-x-ME,"player",0x+511,0x0,Creature-x-1234-GNOLL,"Gnoll",0x00000000a48,0x0)",
       {"<ME>", "<GNOLL>"}, {"<GNOLL>"}},
      {"only_bit_zero_counts", R"(SPELL_DAMAGE,<BOB>,"Bob",0xFFFFFFFE,0x0,<GNOLL>,"Gnoll",0x0,0x0)", {}, Kind::kDropped, "",
       {}, {}},

      // Final checks on the rewritten line.
      {"quoted_name_realm_dash_fails", kOwnHit + R"(,"Name-Realm-")", {}, Kind::kFailed, "", {"<ME>", "<GNOLL>"},
       {"<GNOLL>"}},
      {"leading_dash_counts", kOwnHit + R"(,"-Name-")", {}, Kind::kFailed, "", {"<ME>", "<GNOLL>"}, {"<GNOLL>"}},
      {"half_quoted_name_realm_dash_fails", kOwnHit + R"(,Name-Realm-")", {}, Kind::kFailed, "", {"<ME>", "<GNOLL>"},
       {"<GNOLL>"}},
      {"quoted_name_realm_passes", kOwnHit + R"(,"Name-Realm")", {}, Kind::kKept, kOwnHitOut + R"(,"Name-Realm")",
       {"<ME>", "<GNOLL>"}, {"<GNOLL>"}},
      {"name_realm_dash_with_space_passes", kOwnHit + R"(,"Name- Realm-")", {}, Kind::kKept,
       kOwnHitOut + R"(,"Name- Realm-")", {"<ME>", "<GNOLL>"}, {"<GNOLL>"}},
      {"unquoted_name_realm_dash_passes", kOwnHit + ",Name-Realm-", {}, Kind::kKept, kOwnHitOut + ",Name-Realm-",
       {"<ME>", "<GNOLL>"}, {"<GNOLL>"}},
      {"single_dash_passes", kOwnHit + R"(,"Name-")", {}, Kind::kKept, kOwnHitOut + R"(,"Name-")", {"<ME>", "<GNOLL>"},
       {"<GNOLL>"}},
      {"name_realm_dash_after_creature_is_cut", R"(SPELL_DAMAGE,<ME>,"Aly",0x511,0x0,<GNOLL>,"Name-Realm-",0xa48,0x0)",
       {}, Kind::kKept, R"(SPELL_DAMAGE,Player-x-ME,"player",0x511,0x0,Creature-x-1234-GNOLL,"Name",0xa48,0x0)",
       {"<ME>", "<GNOLL>"}, {"<GNOLL>"}},
      {"player_guid_left_in_a_quote_fails", kOwnHit + ",\"<BOB>\"", {}, Kind::kFailed, "", {"<ME>", "<GNOLL>"},
       {"<GNOLL>"}},
      {"player_guid_inside_a_field_fails", kOwnHit + ",xPlayer-9", {}, Kind::kFailed, "", {"<ME>", "<GNOLL>"},
       {"<GNOLL>"}},
  };
}

// The rows of the last group are judged on the finished text. A quoted field, or one with just its
// closing quote, fails if it has two or more dashes, ends in one and holds no space: "Name-Realm-"
// and "-Name-" fail, while "Name-", "Name-Realm" and "Name- Realm-" pass. A player GUID left
// inside a field fails too, as in xPlayer-9. Creature names are cut before this check, so a gnoll
// called "Name-Realm-" passes as "Name".
class RewriteTable : public testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTable, OutcomeTextCallsAndFoughtUnits) {
  const RewriteCase& c = GetParam();
  // A new set for each row, so that nothing one row remembers can change the outcome of another.
  FoughtUnits fought;
  for (const auto& unit : c.fought_before) fought.insert(with_units(unit));
  std::vector<std::string> calls;
  // Records the question before answering it, so the order and number of calls can be compared
  // even if the answer does not end up in the text.
  const quorvel::collection::PseudonymFn pseudonym = [&](std::string_view guid) {
    calls.emplace_back(guid);
    return role_pseudonym(guid);
  };

  const RewriteOutcome outcome = quorvel::collection::rewrite_combat_log_line(with_units(c.event), fought, pseudonym);

  EXPECT_EQ(outcome.kind, c.kind);
  EXPECT_EQ(outcome.text, c.kind == Kind::kKept ? with_units(c.text) : "");
  std::vector<std::string> expected_calls;
  for (const auto& call : c.calls) expected_calls.push_back(with_units(call));
  EXPECT_EQ(calls, expected_calls);
  std::vector<std::string> expected_fought;
  for (const auto& unit : c.fought_after) expected_fought.push_back(with_units(unit));
  // Both sides are sorted because the order in which the set yields its units is no part of the
  // contract. The calls above are compared unsorted, since their order is.
  std::vector<std::string> actual_fought(fought.begin(), fought.end());
  std::sort(actual_fought.begin(), actual_fought.end());
  std::sort(expected_fought.begin(), expected_fought.end());
  EXPECT_EQ(actual_fought, expected_fought);
}

// GoogleTest evaluates the generator while it initialises, after namespace constants such as
// kOwnHitOut have been built, so the rows can be put together from them.
INSTANTIATE_TEST_SUITE_P(CombatLog, RewriteTable, testing::ValuesIn(rewrite_cases()), CaseName());

// The pseudonym is neither quoted nor escaped. Here its comma and quote go straight into the line
// and shift the field borders, and the line is still kept, so a pseudonym function has to return
// text that fits in a field.
TEST(CombatLogRewrite, PseudonymTextIsInsertedAsItStands) {
  FoughtUnits fought;
  const quorvel::collection::PseudonymFn odd = [](std::string_view) { return std::string("a,\"b"); };
  const auto outcome = quorvel::collection::rewrite_combat_log_line(with_units(kOwnHit), fought, odd);
  ASSERT_EQ(outcome.kind, Kind::kKept);
  EXPECT_EQ(outcome.text, R"(SPELL_DAMAGE,Player-x-a,"b,"player",0x511,0x0,Creature-x-1234-a,"b,"Gnoll",0xa48,0x0)");
}

// ---- Field helpers ----

struct TimestampCase {
  const char* name;
  std::string line;
  // Nothing means that the line has no usable timestamp. An empty string is a result in its own
  // right: the stamp was fine and no event followed it.
  std::optional<std::string> event;
};

void PrintTo(const TimestampCase& c, std::ostream* os) { *os << c.name; }

class TimestampTable : public testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampTable, EventTextOrNothing) {
  const auto event = quorvel::collection::strip_log_timestamp(GetParam().line);
  // Settled first with an ASSERT, so that the expected value is dereferenced below just when both
  // sides hold text.
  ASSERT_EQ(event.has_value(), GetParam().event.has_value());
  if (event) {
    EXPECT_EQ(*event, *GetParam().event);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CombatLog, TimestampTable,
    testing::Values(TimestampCase{"classic", "4/12 21:15:03.123  SPELL_CAST", "SPELL_CAST"},
                    TimestampCase{"with_year_and_zone", "4/12/2024 21:15:03.1234-5  SPELL_CAST", "SPELL_CAST"},
                    TimestampCase{"without_fraction", "4/12 21:15:03  X", "X"},
                    TimestampCase{"fraction_not_examined", "4/12 21:15:03.a b  X", "X"},
                    TimestampCase{"empty_event", "4/12 21:15:03.123  ", ""},
                    TimestampCase{"third_space_stays", "4/12 21:15:03.123   X", " X"},
                    TimestampCase{"one_space", "4/12 21:15:03.123 SPELL_CAST", std::nullopt},
                    TimestampCase{"tab", "4/12 21:15:03.123\tSPELL_CAST", std::nullopt},
                    TimestampCase{"empty_line", "", std::nullopt},
                    TimestampCase{"dash_in_date", "4-12 21:15:03.123  X", std::nullopt},
                    TimestampCase{"empty_date", " 21:15:03.123  X", std::nullopt},
                    TimestampCase{"empty_time", "4/12 .123  X", std::nullopt},
                    TimestampCase{"no_space_in_stamp", "4/12  X", std::nullopt},
                    TimestampCase{"letter_in_time", "4/12 21h15:03.123  X", std::nullopt},
                    TimestampCase{"non_ascii_digit", "\xd9\xa4/12 21:15:03.123  X", std::nullopt},
                    TimestampCase{"space_in_time", "4/12 21:15 03.123  X", std::nullopt}),
    CaseName());

// Each quote switches between inside and outside, and a comma splits outside. In a,""",",b the
// three quotes leave the text inside, so the next comma stays in the field and the fourth quote
// closes it. Quotes and spaces remain part of the field, a quote left open runs to the end, and
// empty text still gives one empty field.
TEST(CombatLogFields, SplitTable) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> fields;
  };
  const Case cases[] = {
      {"a,b,", {"a", "b", ""}},
      {"", {""}},
      {",,", {"", "", ""}},
      {R"(a,"b,c",d)", {"a", R"("b,c")", "d"}},
      {R"(a,"b,c)", {"a", R"("b,c)"}},
      {R"("x"y,z)", {R"("x"y)", "z"}},
      {R"(a,""",",b)", {"a", R"(""",")", "b"}},
      {" a , b ", {" a ", " b "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quorvel::collection::split_log_fields(c.text), c.fields) << c.text;
  }
}

// A kind counts when its exact word stands at the very start with a dash right behind it. What
// follows the dash may be empty or anything else, so "Player-" has a kind, while "Player",
// "PetX-1" and the empty GUID have none.
TEST(CombatLogFields, GuidKindTable) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"Player-", "Player"},
      {"Player-1234-0ABCDEF1", "Player"},
      {"Creature-0", "Creature"},
      {"Pet-1", "Pet"},
      {"GameObject-", "GameObject"},
      {"Vehicle-x", "Vehicle"},
      {"Item-4372", "Item"},
      {"Vignette-", "Vignette"},
      {"Player", std::nullopt},
      {"player-1", std::nullopt},
      {"Creatures-1", std::nullopt},
      {"PetX-1", std::nullopt},
      {"0000000000000000", std::nullopt},
      {"", std::nullopt},
      {" Player-1", std::nullopt},
  };
  for (const auto& [field, kind] : cases) EXPECT_EQ(quorvel::collection::guid_kind(field), kind) << field;
}

// The prefix must be a lower-case 0x, after which one plus sign and any number of leading zeros
// are allowed. The limit is the value and not the width: 24 digits ending in FFFFFFFF pass, while
// 0x100000000 needs a 33rd bit and is refused. Something must follow the prefix or the plus, and a
// stray character at the end spoils the whole field.
TEST(CombatLogFields, UnitFlagsTable) {
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"0x511", 0x511},
      {"0x0", 0},
      {"0xa48", 0xa48},
      {"0xA48", 0xa48},
      {"0x+511", 0x511},
      {"0x00000000511", 0x511},
      {"0xFFFFFFFF", 0xFFFFFFFFU},
      {"0x0000000000000000FFFFFFFF", 0xFFFFFFFFU},
      {"0x100000000", std::nullopt},
      {"0X511", std::nullopt},
      {"511", std::nullopt},
      {"0x", std::nullopt},
      {"0x+", std::nullopt},
      {"0x-1", std::nullopt},
      {"0x++1", std::nullopt},
      {"0x 1", std::nullopt},
      {"0x1 ", std::nullopt},
      {"0x1g", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [field, value] : cases) EXPECT_EQ(quorvel::collection::parse_unit_flags(field), value) << field;
}

// ---- The splitter ----

// How a line of the player hitting the gnoll is written; `tail` makes lines differ.
std::string own_line_out(std::string_view tail = "133") { return kStamp + kOwnHitOut + "," + std::string(tail); }

SplitRun split_roles(std::string_view log, SplitOptions options = {}) { return split_text(log, options, role_pseudonym); }

// The header that opens the chunks is read but not counted as written, and dropped lines have no
// count of their own. They follow from the rest: 8 read, 4 written and 2 failed leave the header
// and one dropped line.
void expect_counts(const SplitRun& run, std::size_t chunks, std::uint64_t read, std::uint64_t written,
                   std::uint64_t failed) {
  // The error is streamed, and so evaluated, just when the check fails; on a successful result
  // error() may not be called. The ASSERT leaves this helper but not the test that called it.
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  EXPECT_EQ(run.result->chunks, chunks);
  EXPECT_EQ(run.result->lines_read, read);
  EXPECT_EQ(run.result->lines_written, written);
  EXPECT_EQ(run.result->lines_failed, failed);
}

TEST(CombatLogSplit, KeepsOwnFightsRewrittenBehindTheHeader) {
  // The header ends in a carriage return and line feed, and the last line has no line end at all.
  // Both are expected to come out with a single line feed.
  const std::string log = kHeader + "\r\n" + kStamp + R"(ZONE_CHANGE,1429,"Elwynn Forest",0)" + "\n" + own_line() +
                          "\n" + kStamp + with_units(R"(SPELL_DAMAGE,<BOB>,"Bob",0x548,0x0,<GNOLL>,"Gnoll",0xa48,0x0)") +
                          "\n" + "4/12 21:15:03.123 SPELL_DAMAGE,one space\n" + "\n" + kStamp +
                          with_units(R"(SPELL_PERIODIC_DAMAGE,0000000000000000,nil,0x0,0x0,<GNOLL>,"Gnoll",0xa48,0x0)") +
                          "\n" + own_line("last");
  const SplitRun run = split_roles(log);
  // Of the eight lines, Bob's hit is dropped, and the stamp with one space and the empty line
  // fail. The periodic hit without a source is kept because the player's hit on the gnoll came
  // earlier.
  expect_counts(run, 1, 8, 4, 2);
  EXPECT_EQ(run.chunks(),
            std::vector<std::string>{joined(
                {kHeader, kStamp + R"(ZONE_CHANGE,1429,"Elwynn Forest",0)", own_line_out(),
                 kStamp + R"(SPELL_PERIODIC_DAMAGE,0000000000000000,nil,0x0,0x0,Creature-x-1234-GNOLL,"Gnoll",0xa48,0x0)",
                 own_line_out("last")})});
  // Asked only for the GUIDs of rewritten lines: not the header, the zone, or the dropped line.
  EXPECT_EQ(run.calls, (std::vector<std::string>{std::string(kMe), std::string(kGnoll), std::string(kGnoll),
                                                 std::string(kMe), std::string(kGnoll)}));
}

// The first line fails for want of a header, yet its gnoll is remembered, which is why the later
// hit without a source is kept. A bare COMBAT_LOG_VERSION with no fields is not accepted as a
// header. Once a header has been taken, a second version line is written like any other special
// event and does not replace the first.
TEST(CombatLogSplit, LinesBeforeTheHeaderFailButTheirUnitsAreRemembered) {
  const std::string no_source =
      kStamp + with_units(R"(SPELL_PERIODIC_DAMAGE,0000000000000000,nil,0x0,0x0,<GNOLL>,"Gnoll",0xa48,0x0)");
  const std::string second_version = kStamp + "COMBAT_LOG_VERSION,21,ADVANCED_LOG_ENABLED,0";
  const std::string log = joined({own_line(), kStamp + "COMBAT_LOG_VERSION", kHeader, no_source, second_version});
  const SplitRun run = split_roles(log);
  expect_counts(run, 1, 5, 2, 2);
  EXPECT_EQ(run.chunks(),
            std::vector<std::string>{joined(
                {kHeader,
                 kStamp + R"(SPELL_PERIODIC_DAMAGE,0000000000000000,nil,0x0,0x0,Creature-x-1234-GNOLL,"Gnoll",0xa48,0x0)",
                 second_version})});
}

// Zone, map and encounter lines are written and counted, but do not by themselves make a log worth
// sending. The result then reports zero chunks, and that number, not what the sink was given, says
// whether there is anything to use.
TEST(CombatLogSplit, OnlySpecialEventsGiveNoChunk) {
  const std::vector<std::string> lines = {kHeader, kStamp + R"(ZONE_CHANGE,1429,"Elwynn Forest",0)",
                                          kStamp + "MAP_CHANGE,1429,\"Elwynn\"", kStamp + "ENCOUNTER_START,2847,\"Boss\",14",
                                          kStamp + "ENCOUNTER_END,2847,\"Boss\",14,1"};
  const SplitRun whole = split_roles(joined(lines));
  expect_counts(whole, 0, 5, 4, 0);
  EXPECT_TRUE(whole.handed.empty());

  // With a small cut size chunks are handed over before the end, and still do not count.
  const SplitRun cut = split_roles(joined(lines), SplitOptions{}.limit(kHeader.size() + 60));
  expect_counts(cut, 0, 5, 4, 0);
  EXPECT_FALSE(cut.handed.empty());
  EXPECT_TRUE(cut.chunks().empty());
}

// Chunks handed over while the log held nothing but zone changes become valid once an own line
// turns up, so they have to be kept until the result is known.
TEST(CombatLogSplit, OneOwnLineKeepsEveryChunkOfSpecialEvents) {
  const std::string zone = kStamp + R"(ZONE_CHANGE,1429,"Elwynn Forest",0)";
  const std::string log = joined({kHeader, zone, zone, zone, own_line()});
  // Room for the header and exactly one zone line, each with its line feed, so every further line
  // starts a new chunk with the header repeated. The own line is longer than this allows and still
  // goes out whole.
  const SplitRun run = split_roles(log, SplitOptions{}.limit(kHeader.size() + 1 + zone.size() + 1));
  expect_counts(run, 4, 5, 4, 0);
  EXPECT_EQ(run.chunks(), (std::vector<std::string>{joined({kHeader, zone}), joined({kHeader, zone}),
                                                    joined({kHeader, zone}), joined({kHeader, own_line_out()})}));
}

// A chunk is cut before the line that would take it past the limit, and a total equal to the limit
// still fits. The check also applies to a chunk that holds nothing but the header: with room for
// header + line - 1 bytes, a header-only chunk goes out first, and the line follows behind a
// second header.
TEST(CombatLogSplit, CutsAtTheExactBoundary) {
  const std::size_t header = kHeader.size() + 1;
  const std::size_t line = own_line_out("1").size() + 1;
  struct Case {
    const char* name;
    std::size_t limit;
    std::size_t lines;
    std::vector<std::vector<std::string>> chunks;
  };
  const Case cases[] = {
      {"two_lines_fill_it_exactly", header + 2 * line, 3,
       {{kHeader, own_line_out("1"), own_line_out("2")}, {kHeader, own_line_out("3")}}},
      {"one_byte_short", header + 2 * line - 1, 3,
       {{kHeader, own_line_out("1")}, {kHeader, own_line_out("2")}, {kHeader, own_line_out("3")}}},
      {"header_only_chunk", header + line - 1, 1, {{kHeader}, {kHeader, own_line_out("1")}}},
      {"line_alone_past_the_bound", 10, 2, {{kHeader}, {kHeader, own_line_out("1")}, {kHeader, own_line_out("2")}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = {kHeader};
    for (std::size_t i = 1; i <= c.lines; ++i) lines.push_back(own_line(std::to_string(i)));
    const SplitRun run = split_roles(joined(lines), SplitOptions{}.limit(c.limit));
    std::vector<std::string> expected;
    for (const auto& chunk : c.chunks) expected.push_back(joined(chunk));
    EXPECT_EQ(run.chunks(), expected) << c.name;
    // A line is not split to make it fit, so a chunk may exceed the limit when it holds no more
    // than the header and one line, which makes two line feeds at most.
    for (const auto& chunk : run.chunks()) {
      EXPECT_TRUE(chunk.size() <= c.limit || std::count(chunk.begin(), chunk.end(), '\n') <= 2) << c.name;
    }
  }
}

// At the real cut size: the chunk that comes to exactly 33,554,432 bytes keeps its last line;
// one byte more moves that line into a new chunk.
TEST(CombatLogSplit, CutsAtThirtyTwoMebibytes) {
  for (const std::size_t over : {std::size_t{0}, std::size_t{1}}) {
    std::string log = kHeader + "\n";
    std::size_t chunk = kHeader.size() + 1;
    const std::string filler(900, 'f');
    std::size_t lines = 0;
    // Sizes are taken from the rewritten line and not from the input, because the limit applies to
    // what is written.
    const std::size_t overhead = own_line_out("").size() + 1;  // a line's bytes besides its tail
    // Stops while there is still room for at least one filler line. The length computed for the
    // last line is therefore 900 or more and cannot wrap below zero, whatever the header and
    // overhead come to.
    while (kMaxCombatLogChunkBytes - chunk >= 2 * (overhead + filler.size())) {
      log += own_line(filler) + "\n";
      chunk += overhead + filler.size();
      ++lines;
    }
    // Fills the chunk to the limit exactly, plus the one byte of the second round.
    const std::string last(kMaxCombatLogChunkBytes - chunk - overhead + over, 'z');
    log += own_line(last) + "\n" + own_line("after") + "\n";
    const SplitRun run = split_roles(log);
    // Three lines besides the filler are read: the header, the last line and "after". The header
    // is left out of the lines written.
    expect_counts(run, 2, lines + 3, lines + 2, 0);
    ASSERT_EQ(run.handed.size(), 2u);
    const std::string header = kHeader + "\n";
    if (over == 0) {
      EXPECT_EQ(run.handed[0].size(), kMaxCombatLogChunkBytes);
      EXPECT_TRUE(run.handed[0].ends_with(own_line_out(last) + "\n"));
      EXPECT_EQ(run.handed[1], header + own_line_out("after") + "\n");
    } else {
      // This is the size of the chunk before the last line: that line was made one byte longer
      // than the room left, hence the 1 added back.
      EXPECT_EQ(run.handed[0].size(), kMaxCombatLogChunkBytes - overhead - last.size() + 1);
      EXPECT_EQ(run.handed[1], header + own_line_out(last) + "\n" + own_line_out("after") + "\n");
    }
    EXPECT_TRUE(run.handed[0].starts_with(header));
  }
}

// Carriage returns directly before a line feed or the end of the file belong to the line end,
// however many there are; elsewhere they are content. One that follows a line feed therefore opens
// the next line and ruins its timestamp. A line feed ends a line instead of starting one, so a
// lone line feed is one empty, failed line and an empty file has none.
TEST(CombatLogSplit, LineEnds) {
  struct Case {
    const char* name;
    std::string log;
    std::uint64_t read, written, failed;
    std::string chunk;  // empty: no chunk
  };
  const std::string body = kHeader + "\n" + own_line();
  const Case cases[] = {
      {"empty_file", "", 0, 0, 0, ""},
      {"one_line_feed", "\n", 1, 0, 1, ""},
      {"last_line_without_line_feed", body, 2, 1, 0, joined({kHeader, own_line_out()})},
      {"final_line_feed_makes_no_line", body + "\n", 2, 1, 0, joined({kHeader, own_line_out()})},
      {"carriage_returns_before_line_feed", kHeader + "\r\r\n" + own_line() + "\r\n\r\n", 3, 1, 1,
       joined({kHeader, own_line_out()})},
      {"carriage_returns_at_the_end_of_the_file", body + "\r\r", 2, 1, 0, joined({kHeader, own_line_out()})},
      {"carriage_return_inside_kept", body + ",\"Fire\rball\"\n", 2, 1, 0,
       joined({kHeader, own_line_out() + ",\"Fire\rball\""})},
      {"carriage_return_after_line_feed_starts_the_next_line", kHeader + "\n\r" + own_line(), 2, 0, 1, ""},
  };
  for (const Case& c : cases) {
    const SplitRun run = split_roles(c.log);
    expect_counts(run, c.chunk.empty() ? 0 : 1, c.read, c.written, c.failed);
    EXPECT_EQ(run.chunks(), c.chunk.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.chunk}) << c.name;
  }
}

// A line feed lost in a crash joins two lines; what stands after the timestamp's dot is not
// examined, so a player GUID could ride in front of the next line's event text.
TEST(CombatLogSplit, PlayerGuidInFrontOfTheEventTextFailsTheLine) {
  // substr(4) takes the first four characters off the second line's stamp, so that the whole reads
  // as a single stamp with a GUID in it. This line must not be accepted as the header, and the
  // real one after it must.
  const std::string joined_header = "4/12 21:15:03.1 SPELL_DAMAGE," + std::string(kMe) + ",\"Aly\"" + kHeader.substr(4);
  const std::string joined_own = "4/12 21:15:03.1 SPELL_DAMAGE," + std::string(kMe) + own_line().substr(4);
  // The word Player- alone does not trip the check when an x follows. Rewritten lines depend on
  // that, since they contain Player-x themselves.
  const std::string harmless = "4/12 21:15:03.1 Player-x " + own_line().substr(4);
  const SplitRun run = split_roles(joined({joined_header, kHeader, joined_own, harmless}));
  expect_counts(run, 1, 4, 1, 2);
  EXPECT_EQ(run.chunks(), std::vector<std::string>{joined({kHeader, "4/12 21:15:03.1 Player-x " + own_line_out().substr(4)})});
}

// A cut-off sequence becomes one replacement character as a whole, such as the two bytes \xE2\x82,
// while \xC0\xAF can start no sequence and gives two. The bad byte in the time makes that line
// fail, as the replacement is not a digit. The last line ends the file in the middle of a sequence
// and is still written.
TEST(CombatLogSplit, InvalidUtf8IsReplaced) {
  const std::string replacement = "\xEF\xBF\xBD";
  // The literal is split after \xFF because b and a are hex digits too and would be read as part
  // of the escape.
  const std::string log = joined({kHeader, own_line("\"Fire\xFF" "ball\""), own_line("\"\xC0\xAF\""),
                                  own_line("\"\xE2\x82\""), "4/12 21:15:0\xFF.12  ZONE_CHANGE,1"}) +
                          own_line("\xF0\x9F\x98");
  const SplitRun run = split_roles(log);
  expect_counts(run, 1, 6, 4, 1);
  EXPECT_EQ(run.chunks(), std::vector<std::string>{joined(
                              {kHeader, own_line_out("\"Fire" + replacement + "ball\""),
                               own_line_out("\"" + replacement + replacement + "\""),
                               own_line_out("\"" + replacement + "\""), own_line_out(replacement)})});
}

TEST(CombatLogSplit, OverlongLinesFailWithoutStoppingTheLog) {
  const std::string head = own_line("\"");
  // Comes to the limit exactly: the head with its opening quote, the filler, and one byte for the
  // closing quote. One more byte is too many. The log below ends in such a line without a line
  // feed, so the limit must also hold at the end of the file.
  const std::string longest = head + std::string(kMaxCombatLogLineBytes - head.size() - 1, 'a') + "\"";
  ASSERT_EQ(longest.size(), kMaxCombatLogLineBytes);
  const std::string too_long = longest + "a";
  const std::string log = joined({kHeader, longest, too_long, own_line("next")}) + too_long;
  const SplitRun run = split_roles(log);
  expect_counts(run, 1, 5, 2, 2);
  const std::string longest_out =
      own_line_out("\"") + std::string(kMaxCombatLogLineBytes - head.size() - 1, 'a') + "\"";
  EXPECT_EQ(run.chunks(), std::vector<std::string>{joined({kHeader, longest_out, own_line_out("next")})});

  // A line feed that comes well after the limit, far beyond the read block: still one line.
  const SplitRun huge = split_roles(kHeader + "\n" + std::string(3 * kMaxCombatLogLineBytes, 'x') + "\n" + own_line());
  expect_counts(huge, 1, 3, 1, 1);
}

// Whatever the size of the pieces the reader returns, chunks, counts and pseudonym calls must be
// the same. Pieces of one byte part each carriage return from its line feed.
TEST(CombatLogSplit, ReadSizesDoNotMatter) {
  std::vector<std::string> lines = {kHeader};
  for (int i = 0; i < 40; ++i) {
    // Gives tails of uneven length, from 0 up to 19,737 bytes at i = 27, so that line ends fall at
    // changing places within the pieces and chunks.
    lines.push_back(own_line(std::string(static_cast<std::size_t>(i * 731 % 20000), static_cast<char>('a' + i % 26))));
    lines.push_back(kStamp + "ZONE_CHANGE,1,\"x\"\r");
  }
  const std::string log = joined(lines);
  const SplitRun whole = split_roles(log, SplitOptions{}.limit(50000));
  ASSERT_TRUE(whole.result.has_value());
  // Makes sure the limit really cuts this log, as the comparison would otherwise say nothing about
  // chunk borders.
  EXPECT_GT(whole.result->chunks, 1u);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}, kCombatLogReadBlockBytes}) {
    const SplitRun run = split_roles(log, SplitOptions{}.limit(50000).pieces_of(piece));
    ASSERT_TRUE(run.result.has_value());
    EXPECT_EQ(run.handed, whole.handed) << piece;
    EXPECT_EQ(run.result->lines_read, whole.result->lines_read) << piece;
    EXPECT_EQ(run.result->lines_written, whole.result->lines_written) << piece;
    EXPECT_EQ(run.calls, whole.calls) << piece;
  }
}

// A sink error ends the handing over but not the reading. It is reported only if the log proves
// worth sending, so zone changes alone end without an error, and one own line at the end brings
// the earlier error out. A read error comes before both.
TEST(CombatLogSplit, ErrorsOfTheReaderAndTheSink) {
  std::vector<std::string> lines = {kHeader};
  for (int i = 0; i < 20; ++i) lines.push_back(own_line(std::to_string(i)));
  const std::string log = joined(lines);
  // Leaves out the header's line feed, so three lines with two-digit tails are one byte too long,
  // while 9, 10 and 11 fit exactly. The twenty lines make four chunks of three and then four of
  // two, eight in all.
  const std::size_t limit = kHeader.size() + 3 * (own_line_out("10").size() + 1);
  const std::string zones = joined({kHeader, kStamp + "ZONE_CHANGE,1,\"x\"", kStamp + "ZONE_CHANGE,2,\"y\"",
                                    kStamp + "ZONE_CHANGE,3,\"z\""});
  struct Case {
    const char* name;
    std::string log;
    SplitOptions options;
    std::optional<std::string_view> error;
    std::size_t handed;  // chunks the sink was given
  };
  // Found by a run without errors, so that the rows can name the last chunk without a fixed
  // number.
  const std::size_t total = split_roles(log, SplitOptions{}.limit(limit)).handed.size();
  ASSERT_GE(total, 4u);
  const Case cases[] = {
      // The last chunk is handed over only at the end of the file, which is never reached.
      {"read_error_after_chunks", log, SplitOptions{}.limit(limit).read_fails_at(log.size() - 10), kReadError, total - 1},
      {"read_error_wins_over_an_earlier_sink_error",
       log, SplitOptions{}.limit(limit).read_fails_at(log.size() - 10).sink_fails_at(0), kReadError, 1},
      {"read_error_at_the_start", log, SplitOptions{}.read_fails_at(0), kReadError, 0},
      {"sink_error_ends_the_handing", log, SplitOptions{}.limit(limit).sink_fails_at(1), kSinkError, 2},
      {"sink_error_on_the_last_chunk", log, SplitOptions{}.limit(limit).sink_fails_at(total - 1), kSinkError, total},
      {"sink_error_in_a_log_not_worth_sending", zones, SplitOptions{}.limit(kHeader.size() + 30).sink_fails_at(0),
       std::nullopt, 1},
      {"sink_error_before_the_log_turns_worth_sending", zones + own_line(),
       SplitOptions{}.limit(kHeader.size() + 30).sink_fails_at(0), kSinkError, 1},
  };
  for (const Case& c : cases) {
    const SplitRun run = split_roles(c.log, c.options);
    EXPECT_EQ(error_of(run.result), c.error ? std::string(*c.error) : "<no error>") << c.name;
    EXPECT_EQ(run.handed.size(), c.handed) << c.name;
    if (!c.error) {
      EXPECT_EQ(run.result->chunks, 0u) << c.name;
    }
  }
}

// A reader that claims one byte more than the buffer holds must lead to an error, because the
// splitter would otherwise use memory past its end. The wording of the error is left open.
TEST(CombatLogSplit, ReaderThatOverrunsItsBufferIsAnError) {
  const quorvel::collection::CombatLogReader liar = [](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
    return buffer.size() + 1;
  };
  const auto result = quorvel::collection::split_combat_log(
      liar, fnv_pseudonym, [](std::string_view) -> std::expected<void, std::string> { return {}; });
  EXPECT_FALSE(result.has_value());
}

}  // namespace
