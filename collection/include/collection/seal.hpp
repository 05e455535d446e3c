#pragma once
// Sealing a collector save: every observation with the set-aside reasons that mark it doubtful.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "collection/json.hpp"

namespace quorvel::collection {

// One of the fixed set-aside names ("chain_break", "guid_shape", ...); always a static literal.
using SetAsideReason = std::string_view;

struct SealedRow {
  Json row;
  std::vector<SetAsideReason> reasons;
};

// The seal's summary, a JSON object with the members addon, chain, encode_failures, flags, format,
// hold, install, legacy_rows, rows and set_aside.
using SealSummary = Json;

struct SealedSave {
  std::vector<SealedRow> rows;
  SealSummary summary;
};

// Validates the save, decodes and chain-tests its version-4 rows, and attaches set-aside reasons.
// `now` is the caller's clock in UNIX seconds. A failure is one message ("Row {}: {}" for a row).
std::expected<SealedSave, std::string> seal_v4_rows(const Json& saved, std::uint64_t now);

// True for 0 rows; otherwise when the last stored hash and `chain_head` are equal strings.
bool chain_head_matches(std::size_t rows, const Json& hashes, const Json& chain_head);

// 32-bit djb2 of `previous`, '|' and `encoded_row`, as 8 lowercase hex digits.
std::string chain_hash(std::string_view previous, std::string_view encoded_row);

// Unit identifiers: parts split at every '-', empty parts kept.
// Creature/Vehicle/GameObject with 7 parts and a numeric sixth part.
bool is_npc_guid(std::string_view guid);
// Item with 4 parts, each after the first one or more hex digits.
bool is_item_guid(std::string_view guid);

bool vendor_item_out_of_range(const Json& item);
bool ui_coords_out_of_range(const Json& value);
bool reach_coords_out_of_range(const Json& value);

// Appends guid_shape / capture_range for the event sections of `row`.
void event_set_aside_reason(const Json& row, std::vector<SetAsideReason>& reasons);

// Appends the section reasons of one row in their fixed order; removes a player or pet target
// from a chained (non-legacy) row.
void attach_section_reasons(Json& row, bool legacy, std::vector<SetAsideReason>& reasons);

}  // namespace quorvel::collection
