#pragma once
// The key sets that a preview of "what is new" sends: identifiers and zone names only.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "collection/json.hpp"
#include "collection/seal.hpp"
#include "collection/value.hpp"

namespace quorvel::collection {

struct ContributionKeys {
  std::set<std::uint64_t> npcs;
  std::set<std::string> zones;
  std::set<std::string> quests;  // "{quest}:{giver}:{start|end}"
  std::set<std::uint64_t> bosses;
  std::set<std::uint64_t> objects;
};

struct GuidId {
  bool found = false;
  std::uint64_t id = 0;
};

// The sixth part of a 7-part identifier of the given kind, when it is 1..maximum.
GuidId guid_id_in_range(std::string_view guid, std::string_view kind, std::uint64_t maximum);

// Seals the save and gathers keys from its trustworthy rows (only rows with seq > since when
// only_after is set). Never fails: a save that does not seal gives five empty sets.
ContributionKeys collect_keys(const Value& saved, std::uint64_t now, bool only_after, std::uint64_t since,
                              const ParallelFor& parallel_for = {});

// The keys of a save already sealed.
ContributionKeys collect_keys(const SealedRows& sealed, bool only_after, std::uint64_t since);

// {"bosses":[..],"npcs":[..],"objects":[..],"quests":[..],"zones":[..]}, each ascending.
Json keys_to_json(const ContributionKeys& keys);

}  // namespace quorvel::collection
