/*
 * Turns sealed rows into the sets of keys a save contributes: creatures, zones, quest steps,
 * encounters and objects. row_keys reads one row and leaves out whatever fails its shape or range
 * tests, without looking at set-aside reasons. collect_keys applies those reasons and the optional
 * sequence cut-off, pairing sealed.rows[i] with sealed.keys[i], so the two lists must stay in
 * step. It gathers the keys with repeats into plain vectors, and fill then removes the repeats and
 * builds ordered sets. keys_to_json writes those sets out as lists.
 */
#include "collection/keys.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <unordered_set>
#include <vector>

#include "collection/hex.hpp"
#include "json_rules.hpp"

namespace quorvel::collection {

namespace {

using detail::find_member;

// Rows carrying any of these give no keys at all.
constexpr std::array<std::string_view, 12> kSkippingReasons{
    "seq_order",  "future_time",     "before_forever", "time_backwards", "guid_shape",   "level_range",
    "map_coord_range", "loot_range", "corpse_has_loot", "vendor_range",  "quest_range", "capture_range",
};

// Integers up to this bound are exact in a 64-bit float. It limits ids cut from the target guid
// and the loot source; quest, giver, encounter and unit ids use the tighter bound below.
constexpr std::uint64_t kMaxGuidId = 9007199254740991ull;  // 2^53 - 1
constexpr std::uint64_t kMaxKeyId = 9999999;

// A missing or non-string member becomes an empty view, which guid_id_in_range rejects because it
// has one part instead of seven.
std::string_view string_or_empty(const Value* value) {
  return value != nullptr && value->is_string() ? value->text() : std::string_view();
}

// Both bounds are inclusive and count bytes, not characters; a missing member fails.
bool string_of_length(const Value* value, std::size_t low, std::size_t high) {
  if (value == nullptr || !value->is_string()) return false;
  const std::size_t n = value->text().size();
  return n >= low && n <= high;
}

bool unsigned_in(const Value* value, std::uint64_t low, std::uint64_t high) {
  if (value == nullptr || !value->is_unsigned()) return false;
  const auto n = value->as_unsigned();
  return n >= low && n <= high;
}

bool hex_of_length(std::string_view text, std::size_t low, std::size_t high) {
  if (text.size() < low || text.size() > high) return false;
  return all_hex_digits(text);
}

// Sorting once is far cheaper than keeping a set ordered key by key.
void fill(std::set<std::uint64_t>& set, std::vector<std::uint64_t>& found) {
  // std::unique drops only neighbouring repeats, so the sort has to come first. The caller's
  // vector is reordered in place.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  // Keys arrive in ascending order, so the end of an initially empty set is the right hint and no
  // search is needed.
  for (const std::uint64_t key : found) set.emplace_hint(set.end(), key);
}

// Names repeat from row to row (a handful of zones over thousands of rows): they are told apart by
// hashing before the few distinct ones are sorted.
void fill(std::set<std::string>& set, const std::vector<std::string_view>& found) {
  // Views hash and compare by their text, so the same name from two rows collapses into one entry.
  // The viewed text must stay alive until the last loop copies it into the set.
  const std::unordered_set<std::string_view> distinct(found.begin(), found.end());
  std::vector<std::string_view> sorted(distinct.begin(), distinct.end());
  std::sort(sorted.begin(), sorted.end(), [](std::string_view a, std::string_view b) { return key_before(a, b); });
  for (const std::string_view key : sorted) set.emplace_hint(set.end(), key);
}

template <typename Set>
Json to_list(const Set& set) {
  Json list = Json::array();
  for (const auto& element : set) list.push_back(element);
  return list;
}

}  // namespace

// Splits at dashes and asks for exactly seven parts, with `kind` first and a decimal id from 1 to
// `maximum` sixth. For example, "Creature-0-1-2-3-456-0A" gives 456. A failed test gives the empty
// result, whose `found` callers must look at before using the id.
GuidId guid_id_in_range(std::string_view guid, std::string_view kind, std::uint64_t maximum) {
  std::array<std::string_view, 7> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = guid.find('-', start);
    // Tested before storing, so an eighth part ends the search instead of being written past the
    // array.
    if (count == parts.size()) return {};
    parts[count++] = guid.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 7 || parts[0] != kind) return {};
  const std::string_view digits = parts[5];
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  std::uint64_t id = 0;
  // Digits that do not fit 64 bits are reported as an error here and give no id; leading zeros are
  // accepted.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size()) return {};
  if (id < 1 || id > maximum) return {};
  return {true, id};
}

RowKeys row_keys(const Value& row) {
  RowKeys keys;
  // Without an unsigned "seq" the field stays unset, and collect_keys then drops the row whenever
  // a cut-off applies.
  if (const Value* seq = find_member(&row, "seq"); seq != nullptr && seq->is_unsigned()) keys.seq = seq->as_unsigned();

  const Value* target = find_member(&row, "target");
  const std::string_view guid = string_or_empty(find_member(target, "guid"));
  if (auto npc = guid_id_in_range(guid, "Creature", kMaxGuidId); npc.found) {
    // guid_id_in_range has established seven parts but has not looked at the last one, which must
    // be 1 to 16 hex digits here.
    const std::string_view last = guid.substr(guid.rfind('-') + 1);
    if (hex_of_length(last, 1, 16) && string_of_length(find_member(target, "name"), 1, 256)) {
      keys.npc = npc.id;
      // The zone is taken only together with a creature key, so a row without an accepted target
      // adds no zone.
      const Value* zone = find_member(find_member(&row, "zone"), "zone");
      if (string_of_length(zone, 1, 256)) keys.zone = zone->text();
    }
  }

  const std::string_view reason = string_or_empty(find_member(&row, "reason"));
  const Value* quest = find_member(&row, "quest");
  if (quest != nullptr && (reason == "quest_start" || reason == "quest_end")) {
    const Value* id = find_member(quest, "id");
    auto giver = guid_id_in_range(string_or_empty(find_member(quest, "npc")), "Creature", kMaxKeyId);
    if (unsigned_in(id, 1, kMaxKeyId) && giver.found) {
      // Quest 12 with giver 345 gives "12:345:start" or "12:345:end", so the two steps of a quest
      // count as separate keys.
      keys.quest = std::to_string(id->as_unsigned()) + ":" + std::to_string(giver.id) + ":" +
                   (reason == "quest_start" ? "start" : "end");
    }
  }

  const Value* encounters = find_member(find_member(&row, "tally"), "encounters");
  if (encounters != nullptr && encounters->is_list()) {
    for (const Value& encounter : encounters->items()) {
      const Value* id = find_member(&encounter, "id");
      const Value* units = find_member(&encounter, "units");
      if (!unsigned_in(id, 1, kMaxKeyId) || units == nullptr || !units->is_list()) continue;
      const auto list = units->items();
      const bool known = std::any_of(list.begin(), list.end(),
                                     [](const Value& unit) { return unsigned_in(find_member(&unit, "npc"), 1, kMaxKeyId); });
      // One unit with an npc id in range is enough, and the key is the encounter's id, not the
      // unit's. Repeated ids are left for fill to remove.
      if (known) keys.bosses.push_back(id->as_unsigned());
    }
  }

  const Value* loot = find_member(&row, "loot");
  if (loot != nullptr && string_of_length(find_member(&row, "build"), 1, SIZE_MAX)) {
    const Value* fishing = find_member(loot, "fishing");
    const bool fished = fishing != nullptr && fishing->is_boolean() && fishing->as_bool();
    // Any "mixed" member blocks the object key, whatever its value, while "fishing" blocks it only
    // when it is the boolean true.
    if (!fished && find_member(loot, "mixed") == nullptr) {
      auto object = guid_id_in_range(string_or_empty(find_member(loot, "source")), "GameObject", kMaxGuidId);
      if (object.found) keys.object = object.id;
    }
  }
  return keys;
}

ContributionKeys collect_keys(const SealedRows& sealed, bool only_after, std::uint64_t since) {
  std::vector<std::uint64_t> npcs;
  std::vector<std::string_view> zones;
  std::vector<std::string_view> quests;
  std::vector<std::uint64_t> bosses;
  std::vector<std::uint64_t> objects;
  for (std::size_t i = 0; i < sealed.rows.size(); ++i) {
    const auto& reasons = sealed.rows[i].reasons;
    // One listed reason is enough to drop the row. Reasons outside the list, such as
    // "player_target_removed", leave its keys in.
    const bool skipped = std::any_of(reasons.begin(), reasons.end(), [](SetAsideReason r) {
      return std::any_of(kSkippingReasons.begin(), kSkippingReasons.end(),
                         [r](std::string_view name) { return same_key(r, name); });
    });
    if (skipped) continue;
    const RowKeys& row = sealed.keys[i];
    // The cut-off is exclusive: with `since` 100, row 100 is dropped and row 101 is kept.
    if (only_after && (!row.seq || *row.seq <= since)) continue;
    if (row.npc) npcs.push_back(*row.npc);
    if (!row.zone.empty()) zones.push_back(row.zone);
    if (!row.quest.empty()) quests.push_back(row.quest);
    bosses.insert(bosses.end(), row.bosses.begin(), row.bosses.end());
    if (row.object) objects.push_back(*row.object);
  }
  ContributionKeys keys;
  fill(keys.npcs, npcs);
  fill(keys.zones, zones);
  fill(keys.quests, quests);
  fill(keys.bosses, bosses);
  fill(keys.objects, objects);
  return keys;
}

ContributionKeys collect_keys(const Value& saved, std::uint64_t now, bool only_after, std::uint64_t since,
                              const ParallelFor& parallel_for) {
  auto sealed = seal_v4_rows(saved, now, parallel_for);
  // A save that cannot be sealed gives empty sets, the same result as a save without keys; the
  // error text goes no further.
  if (!sealed) return {};
  return collect_keys(*sealed, only_after, since);
}

Json keys_to_json(const ContributionKeys& keys) {
  Json out = Json::object();
  // The five names are present even when their sets are empty, and the elements follow the order
  // of the sets.
  out["bosses"] = to_list(keys.bosses);
  out["npcs"] = to_list(keys.npcs);
  out["objects"] = to_list(keys.objects);
  out["quests"] = to_list(keys.quests);
  out["zones"] = to_list(keys.zones);
  return out;
}

}  // namespace quorvel::collection
