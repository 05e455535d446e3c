// Validation of a parsed save and of its observations' core sections.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "collection/saved_table.hpp"
#include "collection/v4.hpp"
#include "json_rules.hpp"

namespace quorvel::collection {

using detail::failure;
using detail::find_member;
using detail::is_empty_object;
using detail::is_short_string;
using detail::is_small_unsigned;

namespace {

constexpr std::uint64_t kSupportedInterface = 16001;
constexpr std::size_t kMaxBuildBytes = 64;

// Four dot-separated runs of one or more ASCII digits, at most 64 bytes in all.
bool is_digit_build(const Value& value) {
  if (!value.is_string()) return false;
  const std::string_view text = value.text();
  if (text.size() > kMaxBuildBytes) return false;
  std::size_t parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // An empty part means a leading, trailing or doubled dot. For "1.2.3." the last pass starts at
    // index 6, the end of the text, where `substr` is still valid and yields the empty part that
    // refuses it.
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The count is judged after the whole text is walked, so "1.2.3" and "1.2.3.4.5" both fail here
  // although each part is made of digits.
  return parts == 4;
}

// Absent, an empty object, or a list of at most `max_entries` entries.
bool is_short_list(const Value* value, std::size_t max_entries) {
  // A true result does not mean there is a list to walk: the pointer may be null or the value an
  // empty object. Callers therefore test for both again before they iterate.
  return value == nullptr || is_empty_object(*value) || (value->is_list() && value->size() <= max_entries);
}

// Unlike the optional members checked elsewhere, a missing id counts as a failure here.
bool has_unsigned_id(const Value& entry, std::string_view key) {
  const Value* id = find_member(entry, key);
  return entry.is_object() && id != nullptr && id->is_unsigned();
}

// Either integer representation within the signed 64-bit range.
bool is_signed_64(const Value& value) {
  if (value.is_unsigned()) {
    // An unsigned value can exceed the signed range, so 9223372036854775807 passes and
    // 9223372036854775808 does not.
    return value.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_integer();
}

Validation check_loot(const Value& loot) {
  QUORVEL_CHECK(require_short_strings(loot, "loot", {{"source", 128}}));
  for (std::string_view key : {"coins", "slots"}) {
    const Value* value = find_member(loot, key);
    if (value != nullptr && !is_small_unsigned(*value, 100)) {
      return failure("loot." + std::string(key) + " must be a small unsigned integer");
    }
  }
  QUORVEL_CHECK(require_booleans(loot, "loot", {"fishing", "mixed", "sourceFromTarget"}));
  const Value* items = find_member(loot, "items");
  // The length is tested before any item is looked at, so a list of 31 items is refused whatever
  // it contains.
  if (!is_short_list(items, 30)) return failure("loot.items must be a list of at most 30 items");
  // An absent `items` and an empty object both passed the check above, but neither has items to
  // walk.
  if (items == nullptr || !items->is_list()) return {};
  for (const Value& item : items->items()) {
    if (!has_unsigned_id(item, "id")) return failure("Each loot item needs an unsigned id");
    const Value* n = find_member(item, "n");
    if (n != nullptr && !n->is_unsigned()) return failure("loot item n must be an unsigned integer");
    const Value* quest = find_member(item, "quest");
    if (quest != nullptr && !quest->is_boolean()) return failure("loot item quest must be a boolean");
  }
  return {};
}

// `guid` is required once a corpse section exists; a missing one and an unsuitable one give the
// same message.
Validation check_corpse(const Value& corpse) {
  const Value* guid = find_member(corpse, "guid");
  if (guid == nullptr || !is_short_string(*guid, 128)) return failure("corpse.guid must be a short string");
  return require_booleans(corpse, "corpse", {"hasLoot", "canLoot"});
}

// Only the id is required. The other members are checked when present, and the cost list comes
// last because its entries need a walk of their own.
Validation check_vendor_item(const Value& item) {
  if (!has_unsigned_id(item, "id")) return failure("Each vendor item needs an unsigned id");
  for (std::string_view key : {"price", "stack", "currency"}) {
    const Value* value = find_member(item, key);
    if (value != nullptr && !value->is_unsigned()) {
      return failure("vendor item " + std::string(key) + " must be an unsigned integer");
    }
  }
  const Value* avail = find_member(item, "avail");
  // `avail` goes through `is_signed_64`, so unlike price, stack and currency it is not limited to
  // unsigned values.
  if (avail != nullptr && !is_signed_64(*avail)) return failure("vendor item avail must be an integer");
  const Value* ext = find_member(item, "ext");
  if (ext != nullptr && !ext->is_boolean()) return failure("vendor item ext must be a boolean");
  const Value* cost = find_member(item, "cost");
  if (!is_short_list(cost, 5)) return failure("vendor item cost must be a list of at most 5 entries");
  if (cost == nullptr || !cost->is_list()) return {};
  for (const Value& entry : cost->items()) {
    if (!entry.is_object() || any_key_not_unsigned({"item", "n"}, entry)) {
      return failure("vendor cost entries need unsigned item and n");
    }
  }
  return {};
}

// `npc` is required, while `count` and `items` may be left out. `count` is held to its own limit
// and is not compared with the number of items listed.
Validation check_vendor(const Value& vendor) {
  const Value* npc = find_member(vendor, "npc");
  if (npc == nullptr || !is_short_string(*npc, 128)) return failure("vendor.npc must be a short string");
  const Value* count = find_member(vendor, "count");
  if (count != nullptr && !is_small_unsigned(*count, 500)) {
    return failure("vendor.count must be a small unsigned integer");
  }
  const Value* items = find_member(vendor, "items");
  if (!is_short_list(items, 200)) return failure("vendor.items must be a list of at most 200 items");
  if (items == nullptr || !items->is_list()) return {};
  for (const Value& item : items->items()) QUORVEL_CHECK(check_vendor_item(item));
  return {};
}

// A quest section without an id is refused before its other members are looked at.
Validation check_quest(const Value& quest) {
  const Value* id = find_member(quest, "id");
  if (id == nullptr || !id->is_unsigned()) return failure("quest.id must be an unsigned integer");
  QUORVEL_CHECK(require_short_strings(quest, "quest", {{"npc", 128}}));
  return require_unsigned(quest, "quest", {"item", "xp", "money", "level"});
}

Validation check_player(const Value& player) {
  QUORVEL_CHECK(require_finite_numbers(player, "player", {"x", "y", "z", "uiX", "uiY"}));
  return require_unsigned(player, "player", {"map", "uiMapID"});
}

Validation check_zone(const Value& zone) {
  QUORVEL_CHECK(require_short_strings(zone, "zone",
                                      {{"zone", 256},
                                       {"realZone", 256},
                                       {"subZone", 256},
                                       {"minimapZone", 256},
                                       {"instanceName", 256},
                                       {"instanceType", 256},
                                       {"instanceInfoType", 256}}));
  return require_booleans(zone, "zone", {"inInstance"});
}

Validation check_target(const Value& target) {
  const Value* name = find_member(target, "name");
  if (name != nullptr && !is_short_string(*name, 256)) return failure("target.name must be a non-empty short string");
  QUORVEL_CHECK(require_short_strings(target, "target", {{"guid", 128}}));
  // The level goes through the integer check rather than the unsigned one used for the quest
  // level.
  QUORVEL_CHECK(require_integers(target, "target", {"level"}));
  QUORVEL_CHECK(require_short_strings(target, "target", {{"class", 64}}));
  const Value* class_id = find_member(target, "classID");
  if (class_id != nullptr && !is_small_unsigned(*class_id, 64)) {
    return failure("target.classID must be a small unsigned integer");
  }
  QUORVEL_CHECK(require_booleans(target, "target", {"anchored", "inCombat"}));
  const Value* pos = find_member(target, "pos");
  // Only the type of `pos` is tested here; its members are not looked at.
  if (pos != nullptr && !pos->is_object()) return failure("target.pos must be an object");
  return {};
}

}  // namespace

// Reports a key only when it is present with a value that is not unsigned. With keys `item` and
// `n`, an entry holding just `item` = 5 gives false, and `n` = "2" gives true.
bool any_key_not_unsigned(std::initializer_list<std::string_view> keys, const Value& entry) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view key) {
    const Value* value = find_member(entry, key);
    return value != nullptr && !value->is_unsigned();
  });
}

// True means the value is refused, so callers return a failure on true. "enUS" gives false;
// "en_US" has five bytes and gives true, as does a value that is not a string.
bool locale_is_invalid(const Value& value) {
  if (!value.is_string()) return true;
  const auto& text = value.text();
  return text.size() != 4 || !std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

// Checks one observation by itself: first its own fields, then the shape of its core sections,
// then what those sections hold. Whether its sequence number follows the previous one is settled
// in `validate_saved_table`, which sees the neighbours.
Validation validate_observation(const Value& observation) {
  if (!observation.is_object()) return failure("Each observation must be an object");
  const Value* seq = find_member(observation, "seq");
  if (seq != nullptr && !seq->is_unsigned()) return failure("Invalid sequence");
  const Value* time = find_member(observation, "time");
  if (time != nullptr && !is_short_string(*time, 64)) return failure("Invalid observation time");
  const Value* build = find_member(observation, "build");
  if (build != nullptr && !is_digit_build(*build)) return failure("Invalid row build");

  for (std::string_view section : {"player", "target", "zone", "loot", "corpse", "vendor", "quest"}) {
    // This pass over the sections must precede the calls below, because the `check_` functions
    // look up members in their argument without testing that it is an object.
    QUORVEL_CHECK(require_object(observation, section));
  }
  // A section that is absent is skipped, so the members its check requires, such as `corpse.guid`
  // or `quest.id`, are required only when the section is there.
  if (const Value* loot = find_member(observation, "loot")) QUORVEL_CHECK(check_loot(*loot));
  if (const Value* corpse = find_member(observation, "corpse")) QUORVEL_CHECK(check_corpse(*corpse));
  if (const Value* vendor = find_member(observation, "vendor")) QUORVEL_CHECK(check_vendor(*vendor));
  if (const Value* quest = find_member(observation, "quest")) QUORVEL_CHECK(check_quest(*quest));
  if (const Value* player = find_member(observation, "player")) QUORVEL_CHECK(check_player(*player));
  if (const Value* zone = find_member(observation, "zone")) QUORVEL_CHECK(check_zone(*zone));
  if (const Value* target = find_member(observation, "target")) QUORVEL_CHECK(check_target(*target));
  return validate_observation_sections(observation);
}

// Validates the save as a whole, then each entry of `snaps` in order, and reports a problem as a
// message. The version is read first because it decides whether `snaps` is mandatory and whether
// the version-4 container members are checked.
Validation validate_saved_table(const Value& saved) {
  const Value* version = find_member(saved, "version");
  if (version == nullptr || !version->is_unsigned() || version->as_unsigned() < 1 ||
      version->as_unsigned() > 4) {
    return failure("Unsupported collector version");
  }
  const bool version_4 = version->as_unsigned() == 4;

  // A version-4 save may leave `snaps` out; it then has no observations there.
  const Value* snaps = find_member(saved, "snaps");
  // Versions 1 to 3 enter this block even with `snaps` missing, and the null test inside then
  // refuses them. A version-4 save enters only when `snaps` is present, and it must then be a list
  // as well.
  if (snaps != nullptr || !version_4) {
    if (snaps == nullptr || !snaps->is_list()) return failure("snaps must be a list");
    if (snaps->size() > kMaxObservations) return failure("Too many observations");
  }

  // The container check applies the observation limit to `rows` separately from `snaps`, so the
  // two counts are not added together. It tests that each row is a non-empty string but does not
  // decode it.
  if (version_4) QUORVEL_CHECK(check_v4_container(saved));

  const Value* build = find_member(saved, "build");
  // A missing build and one that is not a string share this message; a string of the wrong form
  // gets the next one.
  if (build == nullptr || !build->is_string()) return failure("Missing reported build");
  if (!is_digit_build(*build)) return failure("Invalid reported build");

  const Value* interface = find_member(saved, "interface");
  if (interface == nullptr || !interface->is_unsigned() ||
      interface->as_unsigned() != kSupportedInterface) {
    return failure("Unsupported interface");
  }

  const Value* crypto = find_member(saved, "crypto");
  if (crypto != nullptr && !is_short_string(*crypto, 128)) return failure("Invalid crypto tag");

  const Value* locale = find_member(saved, "locale");
  if (locale != nullptr && locale_is_invalid(*locale)) return failure("Invalid locale");

  // Only a version-4 save can get here without `snaps`, since the block above refused the other
  // versions.
  if (snaps == nullptr) return {};
  // Starting from 0 with a strict comparison means a sequence number of 0 is refused even on the
  // first entry.
  std::uint64_t last_seq = 0;
  for (const Value& entry : snaps->items()) {
    // `validate_observation` repeats this test, but the sequence lookup below comes before that
    // call and needs an object.
    if (!entry.is_object()) return failure("Each observation must be an object");
    if (const Value* seq = find_member(entry, "seq")) {
      if (!seq->is_unsigned()) return failure("Invalid sequence");
      const auto value = seq->as_unsigned();
      // Entries without a sequence number leave `last_seq` alone, so order is kept across them: 3,
      // none, 5 passes, while 3, none, 3 fails. Gaps are allowed, repeats are not.
      if (value <= last_seq) return failure("Sequences must increase");
      last_seq = value;
    }
    QUORVEL_CHECK(validate_observation(entry));
  }
  return {};
}

}  // namespace quorvel::collection
