#pragma once
// The game's update cache (DBCache.bin): table rows keyed by table hash and record id. Only the
// rows that carry game updates are kept; they are written back as a compact file of the same
// format or rendered as a document.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "collection/bytes.hpp"
#include "collection/json.hpp"

namespace quorvel::collection {

inline constexpr std::size_t kMaxUpdateCacheBytes = 67108864;
inline constexpr std::size_t kMaxUpdateEntries = 400000;
inline constexpr std::size_t kUpdateHeaderBytes = 44;
inline constexpr std::size_t kUpdateEntryHeaderBytes = 32;
// Rows of this table are never kept.
inline constexpr std::uint32_t kSkippedUpdateTable = 0xDF2F53CF;
inline constexpr std::uint8_t kUpdateStatusRow = 1;
inline constexpr std::uint8_t kUpdateStatusNoData = 2;

// UpdateCacheDocument {build, failed, kind, locale, records, version}, sorted keys;
// UpdateRecord {data, id, status, table}.
using UpdateCacheDocument = Json;
using UpdateRecord = Json;

struct UpdateKey {
  std::uint32_t table = 0;
  std::uint32_t id = 0;
  friend auto operator<=>(const UpdateKey&, const UpdateKey&) = default;
};

// A kept entry: status 1 with a copy of its data, or status 2 with no data.
struct UpdateEntry {
  UpdateKey key;
  std::uint8_t status = 0;
  ByteString data;
  friend bool operator==(const UpdateEntry&, const UpdateEntry&) = default;
};

// The kept entries, ordered by key (table hash, then record id), each key once.
using UpdateEntries = std::vector<UpdateEntry>;

struct UpdateCache {
  std::uint32_t version = 0;
  std::uint32_t build = 0;
  UpdateEntries entries;
};

std::expected<UpdateCache, std::string> read_update_cache(ByteView file);

// The bytes of a compact file; `entries` must already be in key order.
ByteString write_update_cache(std::uint32_t version, std::uint32_t build, const UpdateEntries& entries);

// Reads the file and writes back only its kept entries.
std::expected<ByteString, std::string> compact_update_cache(ByteView file);

std::expected<UpdateCacheDocument, std::string> update_cache_to_json(ByteView file);

// One UpdateRecord per entry, in the same order.
Json update_entries_to_json(const UpdateEntries& entries);

}  // namespace quorvel::collection
