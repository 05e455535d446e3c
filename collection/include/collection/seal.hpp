#pragma once
// Sealing a collector save: every observation with the set-aside reasons that mark it doubtful.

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
