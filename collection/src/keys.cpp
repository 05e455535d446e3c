#include "collection/keys.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "collection/seal.hpp"
#include "json_rules.hpp"

namespace quorvel::collection {

namespace {

using detail::find_member;

// Rows carrying any of these give no keys at all.
constexpr std::array<std::string_view, 12> kSkippingReasons{
    "seq_order",  "future_time",     "before_forever", "time_backwards", "guid_shape",   "level_range",
    "map_coord_range", "loot_range", "corpse_has_loot", "vendor_range",  "quest_range", "capture_range",
};

constexpr std::uint64_t kMaxGuidId = 9007199254740991ull;  // 2^53 - 1
constexpr std::uint64_t kMaxKeyId = 9999999;

std::string_view string_or_empty(const Json* value) {
  return value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                                : std::string_view();
}

bool string_of_length(const Json* value, std::size_t low, std::size_t high) {
  if (value == nullptr || !value->is_string()) return false;
  const std::size_t n = value->get_ref<const std::string&>().size();
  return n >= low && n <= high;
}

bool unsigned_in(const Json* value, std::uint64_t low, std::uint64_t high) {
  if (value == nullptr || !value->is_number_unsigned()) return false;
  const auto n = value->get<std::uint64_t>();
  return n >= low && n <= high;
}

bool hex_of_length(std::string_view text, std::size_t low, std::size_t high) {
  if (text.size() < low || text.size() > high) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

void add_row_keys(const Json& row, ContributionKeys& keys) {
  const Json* target = find_member(&row, "target");
  const std::string_view guid = string_or_empty(find_member(target, "guid"));
  if (auto npc = guid_id_in_range(guid, "Creature", kMaxGuidId); npc.found) {
    const std::string_view last = guid.substr(guid.rfind('-') + 1);
    if (hex_of_length(last, 1, 16) && string_of_length(find_member(target, "name"), 1, 256)) {
      keys.npcs.insert(npc.id);
      const Json* zone = find_member(find_member(&row, "zone"), "zone");
      if (string_of_length(zone, 1, 256)) keys.zones.insert(zone->get<std::string>());
    }
  }

  const std::string_view reason = string_or_empty(find_member(&row, "reason"));
  const Json* quest = find_member(&row, "quest");
  if (quest != nullptr && (reason == "quest_start" || reason == "quest_end")) {
    const Json* id = find_member(quest, "id");
    auto giver = guid_id_in_range(string_or_empty(find_member(quest, "npc")), "Creature", kMaxKeyId);
    if (unsigned_in(id, 1, kMaxKeyId) && giver.found) {
      keys.quests.insert(std::to_string(id->get<std::uint64_t>()) + ":" + std::to_string(giver.id) + ":" +
                         (reason == "quest_start" ? "start" : "end"));
    }
  }

  const Json* encounters = find_member(find_member(&row, "tally"), "encounters");
  if (encounters != nullptr && encounters->is_array()) {
    for (const auto& encounter : *encounters) {
      const Json* id = find_member(&encounter, "id");
      const Json* units = find_member(&encounter, "units");
      if (!unsigned_in(id, 1, kMaxKeyId) || units == nullptr || !units->is_array()) continue;
      bool known = std::any_of(units->begin(), units->end(),
                               [](const Json& unit) { return unsigned_in(find_member(&unit, "npc"), 1, kMaxKeyId); });
      if (known) keys.bosses.insert(id->get<std::uint64_t>());
    }
  }

  const Json* loot = find_member(&row, "loot");
  if (loot != nullptr && string_of_length(find_member(&row, "build"), 1, SIZE_MAX)) {
    const Json* fishing = find_member(loot, "fishing");
    const bool fished = fishing != nullptr && fishing->is_boolean() && fishing->get<bool>();
    if (!fished && find_member(loot, "mixed") == nullptr) {
      auto object = guid_id_in_range(string_or_empty(find_member(loot, "source")), "GameObject", kMaxGuidId);
      if (object.found) keys.objects.insert(object.id);
    }
  }
}

template <typename Set>
Json to_list(const Set& set) {
  Json list = Json::array();
  for (const auto& element : set) list.push_back(element);
  return list;
}

}  // namespace

GuidId guid_id_in_range(std::string_view guid, std::string_view kind, std::uint64_t maximum) {
  std::array<std::string_view, 7> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = guid.find('-', start);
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
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size()) return {};
  if (id < 1 || id > maximum) return {};
  return {true, id};
}

ContributionKeys collect_keys(const Json& saved, std::uint64_t now, bool only_after, std::uint64_t since) {
  ContributionKeys keys;
  auto sealed = seal_v4_rows(saved, now);
  if (!sealed) return keys;
  for (const SealedRow& sealed_row : sealed->rows) {
    const bool skipped = std::any_of(sealed_row.reasons.begin(), sealed_row.reasons.end(), [](SetAsideReason r) {
      return std::find(kSkippingReasons.begin(), kSkippingReasons.end(), r) != kSkippingReasons.end();
    });
    if (skipped) continue;
    if (only_after) {
      const Json* seq = find_member(&sealed_row.row, "seq");
      if (seq == nullptr || !seq->is_number_unsigned() || seq->get<std::uint64_t>() <= since) continue;
    }
    add_row_keys(sealed_row.row, keys);
  }
  return keys;
}

Json keys_to_json(const ContributionKeys& keys) {
  Json out = Json::object();
  out["bosses"] = to_list(keys.bosses);
  out["npcs"] = to_list(keys.npcs);
  out["objects"] = to_list(keys.objects);
  out["quests"] = to_list(keys.quests);
  out["zones"] = to_list(keys.zones);
  return out;
}

}  // namespace quorvel::collection
