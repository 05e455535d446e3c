#pragma once
// The report log: the page's step records, checked against a narrow shape, stamped with the time
// of saving and appended one compact line each to reports.jsonl in the app data folder.

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "collection/json.hpp"
#include "net/command_context.hpp"

namespace quorvel::app {

inline constexpr std::string_view kReportFileName = "reports.jsonl";
inline constexpr std::size_t kMaxReportBytes = 16384;
inline constexpr std::size_t kMaxReportErrorBytes = 512;

// The keys a record's `result` may hold; only membership matters.
inline constexpr std::array<std::string_view, 22> kReportFieldNames{
    "valid",     "version",      "build",     "interface", "trusted",         "hash_chain_verified",
    "held_for_review", "flags", "rows",      "legacy_rows", "max_seq",        "latest_time",
    "installed", "targets",      "anchored",  "position_tables", "new_rows",  "new_targets",
    "persisted", "sha256",       "created",   "review_state"};

// True when the object has a key outside `allowed` or a value that is a list or an object; looks
// at the keys in their sorted order and stops at the first offending member.
bool has_raw_report_fields(const collection::Json& result, std::span<const std::string_view> allowed);

// Checks the record text (read as net::read_json reads outside JSON, so lists and objects nested
// 128 deep are refused), stamps it with saved_at_unix_ms from `now` and appends it as one line to
// reports.jsonl, flushed to disk and read back; a log that ends inside a line (an append that was
// killed) first gets the line feed it lacks. Gives the file's full path as text.
std::expected<std::string, std::string> save_report(const net::CommandContext& context, std::string_view report);

}  // namespace quorvel::app
