#pragma once
// The collector save: the strict parser of its Lua table assignment, the validation of the save
// and of its observations, and the family of generic checkers those validations are built from.

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "collection/limits.hpp"
#include "collection/value.hpp"

namespace quorvel::collection {

// Values at depths 0..32 below the assignment, and at most this many values in one parse.
inline constexpr std::size_t kMaxValueDepth = 32;
inline constexpr std::size_t kMaxValues = 100000;

// The parser's state for one parse: the borrowed text, the next byte to read, and the number
// of values begun so far.
struct LuaCursor {
  std::string_view text;
  std::size_t position = 0;
  std::size_t values = 0;
};

// Parses `QuorvelDB = <table>` into an object, or gives the first failure as a message. The values go
// to `arena`; strings that hold no escape are views into `text`, so the value borrows `text` too.
std::expected<Value, std::string> parse_saved_table(std::string_view text, Arena& arena);

// One value at the cursor (whitespace before it skipped); `depth` is 0 for the assigned table.
std::expected<Value, std::string> parse_lua_value(LuaCursor& cursor, std::size_t depth, Arena& arena);

// One double-quoted string literal at the cursor (whitespace before it skipped): a view into the
// text, or into `arena` when it held escapes.
std::expected<std::string_view, std::string> parse_lua_string(LuaCursor& cursor, Arena& arena);

// ---------------------------------------------------------------------------------------------
// Validation. Every check reports only the first failure, as a plain English message. Members are
// visited in a fixed order of rules, never in an object's key order; list entries in list order.
// Nothing is changed: all inputs are borrowed.
//
// Value terms used below: "unsigned integer" is the unsigned 64-bit representation only; "integer"
// is either integer representation; "number" is any finite number; "short string of at most N
// bytes" is a string of 1 to N bytes. An absent member passes every rule except "required"; a
// present member (null included) must satisfy its rule.

using Validation = std::expected<void, std::string>;

// The most observations a save may hold in `snaps` (and encoded rows in `rows`).
inline constexpr std::size_t kMaxObservations = 10000;

// The save's own members (version, snaps, build, interface, crypto, locale), the version-4
// container for version 4, then every `snaps` entry through `validate_observation`.
Validation validate_saved_table(const Value& saved);

// One observation: `seq`, `time`, `build`, the core sections (loot, corpse, vendor, quest, player,
// zone, target) and finally `validate_observation_sections`.
Validation validate_observation(const Value& observation);

// True when some listed key is present in `entry` and is not an unsigned integer.
bool any_key_not_unsigned(std::initializer_list<std::string_view> keys, const Value& entry);

// False only for a string of exactly 4 ASCII letters.
bool locale_is_invalid(const Value& value);

// The further sections of an observation (player, target, loot and quest extras, then me, interact,
// gossip, trainer, taxi, speech, sim, simgear, simtip, spellbook, money, fish, band, tally,
// feedback). Messages are built from each section's dotted name, e.g. "gossip.options".
Validation validate_observation_sections(const Value& observation);

// --- The generic checkers ----------------------------------------------------------------------
// Each takes the object holding the members (a section or a list entry; anything that is not an
// object holds no members) and the section name printed in messages, tests the keys in the order
// given, and fails at the first present key that breaks the rule.

using KeyList = std::initializer_list<std::string_view>;

struct ShortStringKey {
  std::string_view key;
  std::size_t max_bytes;
};

// "{name}.{key} must be an unsigned integer"
Validation require_unsigned(const Value& object, std::string_view name, KeyList keys);
// "{name}.{key} must be an integer"
Validation require_integers(const Value& object, std::string_view name, KeyList keys);
// "{name}.{key} must be a finite number"
Validation require_finite_numbers(const Value& object, std::string_view name, KeyList keys);
// "{name}.{key} must be a boolean"
Validation require_booleans(const Value& object, std::string_view name, KeyList keys);
// "{name}.{key} must be a short string"
Validation require_short_strings(const Value& object, std::string_view name,
                                 std::initializer_list<ShortStringKey> keys);
// "{name}.{key} is required" unless the key is present (with any value, null included).
Validation require_key(const Value& object, std::string_view name, std::string_view key);

// The member `member` of `container`: nullptr when absent, the member when it is an object, else
// "{member} must be an object".
std::expected<const Value*, std::string> require_object(const Value& container, std::string_view member);

// `value` (nullptr when absent) as a list of at most `max_entries` objects; gives the entries,
// borrowed (none for absent and for an empty object). A list within the limit holding a non-object
// fails with "{name} entries must be objects"; anything else with
// "{name} must be a list of at most {max_entries} entries".
std::expected<std::span<const Value>, std::string> require_object_list(const Value* value, std::string_view name,
                                                                       std::size_t max_entries);

// Lists of values: pass when the value is absent (nullptr), an empty object, or a list of at most
// N valid entries; else "{name} must be a list of at most {N} valid values".
Validation check_sim_rotation(const Value* value);    // sim.rotation, 40 unsigned integers
Validation check_sim_buffs(const Value* value);       // sim.buffs, 40 pairs of unsigned integers
Validation check_talent_trees(const Value* value);    // sim.talents.trees, 8 unsigned integers
Validation check_temp_enchants(const Value* value);   // simgear.tempEnchants, 4 unsigned integers
Validation check_id_list(const Value* value, std::string_view name);  // 200 unsigned integers
Validation check_spellbook_over(const Value* value);  // spellbook.over, 200 pairs of unsigned integers
Validation check_fish_lure(const Value* value);       // fish.lure, 4 unsigned integers

// An object of at most 3 members, all booleans.
bool is_bool_map(const Value& object);
// An empty list, or an object of at most 16 members, all numbers.
bool is_number_map(const Value& value);
// False only for a string of exactly 5 bytes, each '0' or '1'.
bool bands_invalid(const Value& value);

}  // namespace quorvel::collection
