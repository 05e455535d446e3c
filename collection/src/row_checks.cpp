// Plausibility checks on the sections of one sealed row. Values of unexpected types are not
// looked at: the save's validation has already ruled on types.

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "collection/hex.hpp"
#include "collection/seal.hpp"
#include "json_rules.hpp"

namespace quorvel::collection {

namespace {

using detail::find_member;

// When the first member is missing, its null result is passed straight into the second lookup, so
// callers need a single null test at the end.
const Value* path(const Value& value, std::string_view first, std::string_view second) {
  return find_member(find_member(value, first), second);
}

// The unsigned value, only when the member holds the unsigned representation.
bool unsigned_value(const Value* value, std::uint64_t& out) {
  // On failure `out` keeps its earlier value, which the part and total comparison in
  // event_set_aside_reason relies on.
  if (value == nullptr || !value->is_unsigned()) return false;
  out = value->as_unsigned();
  return true;
}

// Reports only a value that is present, unsigned and out of range. With bounds 1 to 1000, 0 and
// 1001 are outside, while a missing member is not.
bool unsigned_outside(const Value* value, std::uint64_t low, std::uint64_t high) {
  std::uint64_t n = 0;
  return unsigned_value(value, n) && (n < low || n > high);
}

bool unsigned_above(const Value* value, std::uint64_t high) {
  return unsigned_outside(value, 0, high);
}

bool coordinate_outside(const Value* value) {
  if (value == nullptr || !value->is_number()) return false;
  const double x = value->as_double();
  // Written as a negated range so that a NaN, which fails both comparisons, counts as outside. 0
  // and 1 themselves are inside.
  return !(x >= 0.0 && x <= 1.0);
}

// A string member that is not an NPC identifier.
bool bad_npc_guid(const Value* value) {
  // A missing or non-string member is not bad, so optional identifiers can be passed in without a
  // test beforehand.
  return value != nullptr && value->is_string() && !is_npc_guid(value->text());
}

// A missing member or one that is not a list has no failing elements. The walk stops at the first
// failure, so `fails` should have no side effects that later elements need.
template <typename F>
bool any_element(const Value* list, F&& fails) {
  if (list == nullptr || !list->is_list()) return false;
  for (const Value& element : list->items()) {
    if (fails(element)) return true;
  }
  return false;
}

bool is_digits(std::string_view text) {
  // Without this test the loop would accept an empty part, such as the one between two adjacent
  // dashes.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_hex(std::string_view text) { return !text.empty() && all_hex_digits(text); }

// Splits at every '-' into at most N+1 parts; returns the part count (N+1 meaning "more").
template <std::size_t N>
std::size_t split_parts(std::string_view text, std::array<std::string_view, N>& parts) {
  // The count goes on to N + 1 while storing stops at N, so callers can compare with N to demand
  // an exact number of parts. With N of 4, "a-b-c-d-e" returns 5. The parts are views into `text`,
  // and unfilled ones stay empty.
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t dash = text.find('-', start);
    std::string_view part = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (count < N) parts[count] = part;
    ++count;
    if (dash == std::string_view::npos || count > N) return count;
    start = dash + 1;
  }
}

}  // namespace

// Wants seven parts, one of three kinds first and digits in the sixth; the other parts may hold
// anything. The number is not bounded here, unlike in guid_id_in_range.
bool is_npc_guid(std::string_view guid) {
  std::array<std::string_view, 7> parts;
  if (split_parts(guid, parts) != 7) return false;
  if (parts[0] != "Creature" && parts[0] != "Vehicle" && parts[0] != "GameObject") return false;
  return is_digits(parts[5]);
}

// "Item-12-0-4F" passes, while "Item-12--4F" fails because an empty part is not hexadecimal.
bool is_item_guid(std::string_view guid) {
  std::array<std::string_view, 4> parts;
  if (split_parts(guid, parts) != 4) return false;
  return parts[0] == "Item" && is_hex(parts[1]) && is_hex(parts[2]) && is_hex(parts[3]);
}

// Members that are absent do not count against the item, and a price of 0 is in range.
bool vendor_item_out_of_range(const Value& item) {
  return unsigned_outside(find_member(item, "id"), 1, 2000000) || unsigned_outside(find_member(item, "stack"), 1, 1000) ||
         unsigned_above(find_member(item, "price"), 100000000);
}

bool ui_coords_out_of_range(const Value& value) {
  return coordinate_outside(find_member(value, "uiX")) || coordinate_outside(find_member(value, "uiY"));
}

// Checks the entry's own coordinates first, then the pair held under "reach". An entry without
// "reach" is judged by its own pair alone.
bool reach_coords_out_of_range(const Value& value) {
  if (ui_coords_out_of_range(value)) return true;
  const Value* reach = find_member(value, "reach");
  return coordinate_outside(find_member(reach, "uiX")) || coordinate_outside(find_member(reach, "uiY"));
}

// Appends reasons for the event sections and leaves the row unchanged. Absent sections add
// nothing, because the helpers treat null as nothing to report.
void event_set_aside_reason(const Value& row, std::vector<SetAsideReason>& reasons) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEventIds{{
      {"interact", "npc"}, {"gossip", "npc"}, {"trainer", "npc"}, {"taxi", "npc"},
      {"speech", "npc"}, {"band", "guid"}, {"feedback", "target"},
  }};
  for (const auto& [section, field] : kEventIds) {
    if (bad_npc_guid(path(row, section, field))) {
      reasons.push_back("guid_shape");
      // One bad identifier settles the matter, so this loop adds the reason at most once however
      // many sections fail.
      break;
    }
  }

  const Value* trainer = find_member(row, "trainer");
  const Value* taxi = find_member(row, "taxi");
  const Value* loot = find_member(row, "loot");
  const Value* fish = find_member(row, "fish");
  const Value* tally = find_member(row, "tally");
  const Value* gossip = find_member(row, "gossip");
  const Value* band = find_member(row, "band");
  const Value* simgear = find_member(row, "simgear");
  const Value* simtip = find_member(row, "simtip");
  const Value* spellbook = find_member(row, "spellbook");

  // Checks rank and maximum separately against 1000; the two are not compared with each other.
  auto skill_above = [](const Value* section) {
    const Value* skill = find_member(section, "skill");
    return unsigned_above(find_member(skill, "rank"), 1000) || unsigned_above(find_member(skill, "max"), 1000);
  };
  auto npc_above = [](const Value& e) { return unsigned_above(find_member(e, "npc"), 10000000); };
  auto id_outside = [](const Value& e) { return unsigned_outside(find_member(e, "id"), 1, 10000000); };
  auto number_above = [](const Value& e) { return unsigned_above(&e, 10000000); };
  auto reach_out = [](const Value& e) { return reach_coords_out_of_range(e); };
  auto ui_out = [](const Value& e) { return ui_coords_out_of_range(e); };

  // All these range tests share one reason, so the chain may stop at the first failure without
  // losing anything.
  bool capture_failed =
      any_element(find_member(trainer, "services"),
                  [](const Value& e) {
                    return unsigned_above(find_member(e, "cost"), 100000000) || unsigned_above(find_member(e, "level"), 100);
                  }) ||
      any_element(find_member(taxi, "nodes"), [](const Value& e) { return unsigned_above(find_member(e, "cost"), 100000000); }) ||
      skill_above(loot) || skill_above(fish) || unsigned_above(find_member(fish, "ms"), 120000) ||
      any_element(find_member(tally, "kills"), npc_above) || any_element(find_member(tally, "seen"), npc_above) ||
      any_element(find_member(tally, "vignettes"), reach_out) ||
      any_element(find_member(tally, "objects"), reach_out) ||
      any_element(find_member(gossip, "available"), id_outside) || any_element(find_member(gossip, "active"), id_outside) ||
      any_element(find_member(band, "samples"), ui_out) ||
      any_element(find_member(simgear, "gear"),
                  [](const Value& e) {
                    return unsigned_outside(find_member(e, "slot"), 1, 19) || unsigned_above(find_member(e, "item"), 10000000);
                  }) ||
      any_element(find_member(spellbook, "known"), number_above) || any_element(find_member(spellbook, "future"), number_above) ||
      any_element(find_member(spellbook, "pet"), number_above);

  if (simtip != nullptr) {
    std::uint64_t part = 0;
    std::uint64_t of = 0;
    if (unsigned_value(find_member(simtip, "part"), part)) {
      // When "of" is missing or not unsigned it stays 0, so a part of 1 or more fails: part 1
      // without a total compares as 1 > 0. Part 3 of 3 passes.
      unsigned_value(find_member(simtip, "of"), of);
      if (part > of) capture_failed = true;
    }
  }

  if (tally != nullptr) {
    // The identifier sits under "object" in vignettes but under "guid" in objects, so the two
    // lists need separate lookups.
    bool bad = any_element(find_member(tally, "vignettes"), [](const Value& e) { return bad_npc_guid(find_member(e, "object")); }) ||
               any_element(find_member(tally, "objects"), [](const Value& e) { return bad_npc_guid(find_member(e, "guid")); });
    // This can add a second "guid_shape" after the one from the loop above, so readers of the list
    // must accept repeats.
    if (bad) reasons.push_back("guid_shape");
  }
  if (capture_failed) reasons.push_back("capture_range");
}

// Appends the reasons found in the row's sections to those already in the list, and may remove
// "target" from the row. `legacy` changes two things: whether player and pet targets are removed,
// and which reason a malformed target identifier gets.
void attach_section_reasons(Value& row, bool legacy, std::vector<SetAsideReason>& reasons) {
  if (const Value* loot = find_member(row, "loot")) {
    const Value* source = find_member(loot, "source");
    if (source != nullptr && source->is_string()) {
      const std::string_view text = source->text();
      // A loot source may be an item as well as a creature, vehicle or object, so it fails only
      // when neither shape fits.
      if (!is_npc_guid(text) && !is_item_guid(text)) reasons.push_back("guid_shape");
    }
    if (any_element(find_member(loot, "items"), [](const Value& item) {
          return unsigned_outside(find_member(item, "id"), 1, 2000000) || unsigned_outside(find_member(item, "n"), 1, 1000);
        })) {
      // Added once per row, however many items are out of range.
      reasons.push_back("loot_range");
    }
  }

  if (const Value* corpse = find_member(row, "corpse")) {
    if (bad_npc_guid(find_member(corpse, "guid"))) reasons.push_back("guid_shape");
    const Value* has_loot = find_member(corpse, "hasLoot");
    // Only the boolean true counts; a missing flag or another type adds no reason.
    if (has_loot != nullptr && has_loot->is_boolean() && has_loot->as_bool()) reasons.push_back("corpse_has_loot");
  }

  if (const Value* vendor = find_member(row, "vendor")) {
    if (bad_npc_guid(find_member(vendor, "npc"))) reasons.push_back("guid_shape");
    // Vendor entries go through the exported item check, so its limits on id, stack and price
    // apply here as well.
    if (any_element(find_member(vendor, "items"), [](const Value& item) { return vendor_item_out_of_range(item); })) reasons.push_back("vendor_range");
  }

  if (const Value* quest = find_member(row, "quest")) {
    if (bad_npc_guid(find_member(quest, "npc"))) reasons.push_back("guid_shape");
    // The id and level must be at least 1 when present, while xp and money may be 0. Several
    // failures still give one reason.
    if (unsigned_outside(find_member(quest, "id"), 1, 10000000) || unsigned_above(find_member(quest, "xp"), 1000000) ||
        unsigned_above(find_member(quest, "money"), 100000000) || unsigned_outside(find_member(quest, "level"), 1, 100)) {
      reasons.push_back("quest_range");
    }
  }

  if (!legacy) {
    const Value* guid = path(row, "target", "guid");
    if (guid != nullptr && guid->is_string()) {
      const std::string_view text = guid->text();
      if (text.starts_with("Player-") || text.starts_with("Pet-")) {
        // The removal comes before the target and coordinate checks, so a removed target cannot
        // also add "guid_shape", "level_range" or "map_coord_range". `guid` and `text` refer to
        // the erased member and must not be read after this.
        row.erase("target");
        reasons.push_back("player_target_removed");
      }
    }
  }

  if (const Value* target = find_member(row, "target")) {
    // Legacy rows keep player and pet targets, so those arrive here and get "legacy_non_npc".
    // collect_keys does not skip rows for that reason, whereas "guid_shape" drops them.
    if (bad_npc_guid(find_member(target, "guid"))) reasons.push_back(legacy ? "legacy_non_npc" : "guid_shape");
    const Value* level = find_member(target, "level");
    if (level != nullptr) {
      bool fits = false;
      std::int64_t n = 0;
      if (level->is_unsigned()) {
        auto u = level->as_unsigned();
        fits = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        n = static_cast<std::int64_t>(u);
      } else if (level->is_integer()) {
        // Negative levels are held in the signed representation, which the unsigned helpers pass
        // over. A level of -5 is caught through this branch.
        fits = true;
        n = level->as_signed();
      }
      // -1 is accepted along with 0 to 100, so the lower bound differs from that of the quest
      // level.
      if (fits && (n < -1 || n > 100)) reasons.push_back("level_range");
    }
  }

  event_set_aside_reason(row, reasons);

  // Looked up after the possible removal of the target, so its two entries are then null and count
  // as inside.
  const Value* coordinates[] = {
      path(row, "player", "uiX"),
      path(row, "player", "uiY"),
      find_member(path(row, "target", "pos"), "uiX"),
      find_member(path(row, "target", "pos"), "uiY"),
  };
  for (const Value* value : coordinates) {
    if (coordinate_outside(value)) {
      reasons.push_back("map_coord_range");
      // One coordinate outside 0 to 1 is enough; stopping here keeps the reason from being added
      // up to four times.
      break;
    }
  }
}

}  // namespace quorvel::collection
