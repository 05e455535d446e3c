#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>

#include "collection/lib.hpp"
#include "collection/seal.hpp"
#include "collection/v4.hpp"
#include "json_rules.hpp"

namespace quorvel::collection {

namespace {

using detail::find_member;

constexpr std::size_t kMaxSecondTries = 16;
constexpr std::uint64_t kFutureSlackSeconds = 600;
constexpr std::int64_t kForeverStart = 1788220800;  // 2026-09-01 00:00:00 UTC

constexpr std::array<std::string_view, 25> kAllowedReasons{
    "login", "entering_world", "zone", "target", "manual", "loot", "corpse", "vendor", "quest_start",
    "quest_end", "quest_done", "interact", "gossip", "trainer", "taxi", "speech", "money", "fish",
    "band", "tally", "feedback", "sim", "simgear", "simtip", "spellbook",
};

constexpr std::array<std::string_view, 14> kHoldingReasons{
    "chain_break", "seq_order", "future_time", "before_forever", "time_backwards", "guid_shape", "level_range",
    "map_coord_range", "loot_range", "corpse_has_loot", "vendor_range", "quest_range", "capture_range", "large_row",
};

Json copy_or_null(const Json& saved, std::string_view key) {
  const Json* value = find_member(saved, key);
  return value == nullptr ? Json(nullptr) : *value;
}

const std::string& text_of(const Json& value) { return value.get_ref<const std::string&>(); }

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// serverTime as a signed 64-bit integer, when it is one.
std::optional<std::int64_t> server_time(const Json& row) {
  const Json* value = find_member(row, "serverTime");
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

bool is_future(std::int64_t t, std::uint64_t now) {
  return t >= 0 && static_cast<std::uint64_t>(t) > now && static_cast<std::uint64_t>(t) - now > kFutureSlackSeconds;
}

}  // namespace

std::string chain_hash(std::string_view previous, std::string_view encoded_row) {
  std::uint32_t h = 5381;
  auto feed = [&h](std::string_view bytes) {
    for (char c : bytes) h = h * 33u + static_cast<unsigned char>(c);
  };
  feed(previous);
  feed("|");
  feed(encoded_row);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[h & 0xFu];
    h >>= 4;
  }
  return out;
}

bool chain_head_matches(std::size_t rows, const Json& hashes, const Json& chain_head) {
  if (rows == 0) return true;
  if (!hashes.is_array() || hashes.empty()) return false;
  const Json& last = hashes.back();
  return last.is_string() && chain_head.is_string() && text_of(last) == text_of(chain_head);
}

std::expected<SealedSave, std::string> seal_v4_rows(const Json& saved, std::uint64_t now) {
  if (auto valid = validate_saved_table(saved); !valid) return std::unexpected(valid.error());

  SealedSave out;
  std::size_t legacy_rows = 0;
  if (const Json* snaps = find_member(saved, "snaps"); snaps != nullptr && snaps->is_array()) {
    legacy_rows = snaps->size();
    for (const auto& snap : *snaps) out.rows.push_back({snap, {"legacy_unsealed"}});
  }

  const std::uint64_t version = saved.at("version").get<std::uint64_t>();
  Json chain = nullptr;
  Json set_aside = Json::array();
  if (version == 4) {
    const Json& rows = saved.at("rows");
    const Json& hashes = saved.at("hashes");
    const std::size_t n = rows.size();
    std::string prev = text_of(saved.at("chainBase"));
    bool broken = false;
    std::optional<std::size_t> first_break;
    std::size_t second_tries = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& encoded = text_of(rows[i]);
      const bool breaks = chain_hash(prev, encoded) != text_of(hashes[i]);
      if (breaks) {
        if (!broken) first_break = i + 1;
        broken = true;
      }
      prev = text_of(hashes[i]);

      std::vector<SetAsideReason> reasons;
      RowDecodeOutcome decoded = decode_v4_row(encoded, kRowCap);
      if (decoded.is_message()) return std::unexpected(row_error_message(i, decoded.message));
      if (decoded.is_over_cap() && second_tries < kMaxSecondTries) {
        ++second_tries;
        decoded = decode_v4_row(encoded, kLargeRowCap);
        if (decoded.is_message()) return std::unexpected(row_error_message(i, decoded.message));
        if (decoded.is_observation()) reasons.push_back("large_row");
      }
      if (decoded.is_over_cap()) {
        set_aside.push_back({{"encoded_bytes", encoded.size()}, {"row", i + 1}});
        continue;
      }
      if (auto valid = validate_observation(decoded.observation); !valid) {
        return std::unexpected(row_error_message(i, valid.error()));
      }
      if (breaks) reasons.push_back("chain_break");
      out.rows.push_back({std::move(decoded.observation), std::move(reasons)});
    }

    const Json* head = find_member(saved, "chainHead");
    const bool head_ok = head == nullptr || chain_head_matches(n, hashes, *head);
    if (!head_ok) {
      if (!broken) first_break = n;
      broken = true;
    }
    chain = {{"first_break", broken ? Json(*first_break) : Json(nullptr)},
             {"head_ok", head_ok},
             {"ok", !broken},
             {"rows", n}};
  }

  std::optional<std::uint64_t> prev_seq;
  std::optional<std::int64_t> prev_time;
  for (SealedRow& sealed : out.rows) {
    const bool legacy = contains(sealed.reasons, "legacy_unsealed");
    if (!legacy) {
      if (const Json* seq = find_member(sealed.row, "seq"); seq != nullptr && seq->is_number_unsigned()) {
        const auto value = seq->get<std::uint64_t>();
        if (prev_seq && value <= *prev_seq) sealed.reasons.push_back("seq_order");
        prev_seq = value;
      }
      if (auto t = server_time(sealed.row)) {
        if (is_future(*t, now)) sealed.reasons.push_back("future_time");
        if (*t < kForeverStart) sealed.reasons.push_back("before_forever");
        if (prev_time && *t < *prev_time) sealed.reasons.push_back("time_backwards");
        prev_time = *t;
      } else if (version == 4) {
        sealed.reasons.push_back("missing_server_time");
      }
      if (const Json* reason = find_member(sealed.row, "reason")) {
        if (!reason->is_string() || !contains(kAllowedReasons, text_of(*reason))) {
          sealed.reasons.push_back("unknown_reason");
        }
      }
      if (find_member(sealed.row, "secret") != nullptr) sealed.reasons.push_back("secret_fields");
    }
    attach_section_reasons(sealed.row, legacy, sealed.reasons);
  }

  std::map<std::string, std::uint64_t> counts;
  for (const SealedRow& sealed : out.rows) {
    for (SetAsideReason reason : sealed.reasons) ++counts[std::string(reason)];
  }
  bool hold = !set_aside.empty();
  Json flags = Json::object();
  for (const auto& [name, count] : counts) {
    flags[name] = count;
    if (contains(kHoldingReasons, name)) hold = true;
  }
  if (!set_aside.empty()) flags["row_set_aside"] = set_aside.size();

  out.summary = {
      {"addon", copy_or_null(saved, "addon")},
      {"chain", std::move(chain)},
      {"encode_failures", copy_or_null(saved, "encodeFailures")},
      {"flags", std::move(flags)},
      {"format", version},
      {"hold", hold},
      {"install", copy_or_null(saved, "install")},
      {"legacy_rows", legacy_rows},
      {"rows", out.rows.size()},
      {"set_aside", std::move(set_aside)},
  };
  return out;
}

}  // namespace quorvel::collection
