/*
 * Turns the text of a save into the report the page shows. The text is parsed into an arena,
 * validated and sealed, and the sealed rows are then condensed into counts, maxima and copied
 * fields. The first failing step ends the check with its own error. Working memory comes from a
 * kept store when no other check holds it, and goes back once the report is plain text that no
 * longer refers to it.
 */
#include "app/save_check.hpp"

#include <chrono>
#include <limits>
#include <mutex>

#include "collection/json.hpp"
#include "collection/saved_table.hpp"
#include "net/command_context.hpp"

namespace quorvel::app {

namespace {

using collection::Json;
using collection::Value;

// The member as the report copies it: null when absent.
Json copied(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  return member != nullptr ? collection::to_json(*member) : Json(nullptr);
}

Json copied(const Json& object, const char* key) { return collection::member_or_null(object, key); }

// An integer within the signed 64-bit range.
std::optional<std::int64_t> as_int64(const Value* value) {
  if (value == nullptr || !value->is_integer()) return std::nullopt;
  if (value->is_unsigned()) {
    const std::uint64_t number = value->as_unsigned();
    // An unsigned number above the signed maximum would turn negative in the cast, so it counts as
    // no integer at all.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return value->as_signed();
}

}  // namespace

Json save_check_report(const Value& saved, const collection::SealedRows& sealed, std::optional<std::int64_t> since_seq) {
  // The newest time text, bytewise; a later equal one replaces the kept one.
  std::optional<std::string_view> latest;
  // Starting at 0 means that rows with a missing, non-integer or negative number never move the
  // maximum, and a save without rows reports 0.
  std::int64_t max_seq = 0;
  std::int64_t targets = 0;
  std::int64_t position_tables = 0;
  for (const collection::SealedRowValue& sealed_row : sealed.rows) {
    const Value& row = sealed_row.row;
    if (const Value* time = row.find("time"); time != nullptr && time->is_string()) {
      // The kept view points into the row's own text, which lives as long as the sealed rows; it
      // is copied to a string only when the report is built.
      if (!latest || *latest <= time->text()) latest = time->text();
    }
    if (auto seq = as_int64(row.find("seq")); seq && *seq > max_seq) max_seq = *seq;
    if (const Value* target = row.find("target"); target != nullptr) {
      ++targets;
      const Value* pos = target->find("pos");
      if (pos != nullptr && pos->is_object()) ++position_tables;
    }
  }

  Json new_rows = nullptr;
  Json new_targets = nullptr;
  // A starting number above the save's maximum does not fit this save, so both counts stay null
  // rather than 0. With rows 5, 7 and 9, a start of 7 gives one new row, 9 gives zero and 12 gives
  // null.
  if (since_seq && *since_seq <= max_seq) {
    std::int64_t rows = 0;
    std::int64_t with_target = 0;
    for (const collection::SealedRowValue& sealed_row : sealed.rows) {
      auto seq = as_int64(sealed_row.row.find("seq"));
      // Rows without a usable number are left out here, though they still count in the report's
      // total of rows.
      if (!seq || *seq <= *since_seq) continue;
      ++rows;
      if (sealed_row.row.find("target") != nullptr) ++with_target;
    }
    new_rows = collection::make_integer(rows);
    new_targets = collection::make_integer(with_target);
  }

  bool chain_ok = false;
  if (const Json* chain = collection::find_member(sealed.summary, "chain"); chain != nullptr) {
    const Json* ok = collection::find_member(*chain, "ok");
    // Only a boolean true passes; an absent chain, an absent member or another type reports false.
    chain_ok = ok != nullptr && ok->is_boolean() && ok->get<bool>();
  }

  Json combat_log_since = nullptr;
  if (auto share = as_int64(collection::find_member(saved.find("sim"), "share"))) {
    combat_log_since = collection::make_integer(*share);
  }

  Json report = Json::object();
  report["build"] = copied(saved, "build");
  report["combat_log_since"] = std::move(combat_log_since);
  report["flags"] = copied(sealed.summary, "flags");
  report["hash_chain_verified"] = chain_ok;
  report["held_for_review"] = copied(sealed.summary, "hold");
  report["interface"] = copied(saved, "interface");
  report["latest_time"] = latest ? Json(std::string(*latest)) : Json(nullptr);
  report["legacy_rows"] = copied(sealed.summary, "legacy_rows");
  report["max_seq"] = collection::make_integer(max_seq);
  report["new_rows"] = std::move(new_rows);
  report["new_targets"] = std::move(new_targets);
  report["position_tables"] = collection::make_integer(position_tables);
  report["rows"] = static_cast<std::uint64_t>(sealed.rows.size());
  report["targets"] = collection::make_integer(targets);
  // Constant, whatever the save holds.
  report["trusted"] = false;
  report["valid"] = true;
  report["version"] = copied(saved, "version");
  return report;
}

std::expected<std::string, std::string> parse_saved_variables(std::string_view text,
                                                              std::optional<std::int64_t> since_seq,
                                                              std::chrono::system_clock::time_point now,
                                                              const collection::ParallelFor& parallel_for,
                                                              collection::KeptCheckMemory* kept) {
  std::unique_lock<std::mutex> lock;
  // Trying instead of waiting lets a second check run at the same time: it finds the store in use
  // and falls back to its own local memory. The lock is declared before everything that uses the
  // store, so it is released last.
  if (kept != nullptr) lock = std::unique_lock(kept->in_use, std::try_to_lock);
  collection::CheckMemory own;
  collection::CheckMemory& memory = lock.owns_lock() ? kept->memory : own;
  // Every value of the check lives in this arena (and the sealed rows' own) and goes back with it.
  collection::Arena arena = memory.take_arena();
  // The steps sit in a lambda so that every early return still reaches the line that gives the
  // arena back. It also ends the lifetime of the parsed table and the sealed rows before the arena
  // is moved away from under them.
  auto check = [&]() -> std::expected<std::string, std::string> {
    auto saved = collection::parse_saved_table(text, arena);
    if (!saved) return std::unexpected(std::move(saved.error()));
    if (auto valid = collection::validate_saved_table(*saved); !valid) return std::unexpected(std::move(valid.error()));
    auto sealed = collection::seal_v4_rows(*saved, net::unix_seconds(now), parallel_for, &memory);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    std::string report = collection::to_pretty(save_check_report(*saved, *sealed, since_seq));
    // The rows may be given back only now, since the report was built from them and is already a
    // separate string.
    memory.give_back(std::move(*sealed));
    return report;
  };
  auto result = check();
  memory.give_back(std::move(arena));
  return result;
}

}  // namespace quorvel::app
