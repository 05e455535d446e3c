/*
 * Turns a binary cache of update entries into sorted, duplicate-free records, and turns such
 * records back into cache bytes or into JSON. `read_update_cache` does the parsing for both
 * `compact_update_cache` and `update_cache_to_json`, so the two see the same surviving entries.
 * Reading and writing must agree on the byte offsets of the file header and the entry headers.
 * Failures come back as error strings through `std::expected`, and no partial result is returned.
 */
#include "collection/updates.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cache_io.hpp"
#include "stable_order.hpp"
#include "collection/base64.hpp"

namespace quorvel::collection {

namespace {

using detail::fail;
using detail::store_u32;
using detail::load_u32;

constexpr char kMagic[4] = {'X', 'F', 'T', 'H'};

bool has_magic(const std::uint8_t* p) { return std::memcmp(p, kMagic, 4) == 0; }

// A kept entry while the file is walked: its data stays in the caller's buffer until the
// survivors are known.
struct EntryView {
  UpdateKey key;
  std::uint8_t status;
  ByteView data;
};

}  // namespace

// Walks the entries front to back, keeps views of the wanted ones, then sorts them, drops
// duplicates and copies out the data of the survivors. A malformed or truncated entry fails the
// whole read, even when the entries before it were good.
std::expected<UpdateCache, std::string> read_update_cache(ByteView file) {
  const std::size_t size = file.size();
  // The size test comes first because `has_magic` and the two loads below read from the header
  // without checking bounds.
  if (size < kUpdateHeaderBytes || size > kMaxUpdateCacheBytes || !has_magic(file.data())) {
    return fail("not an update cache");
  }
  UpdateCache out;
  out.version = load_u32(file.data() + 4);
  out.build = load_u32(file.data() + 8);

  std::vector<EntryView> kept;
  std::size_t count = 0;
  std::size_t p = kUpdateHeaderBytes;
  while (p < size) {
    if (size - p < kUpdateEntryHeaderBytes || !has_magic(file.data() + p)) {
      return fail("update entry " + std::to_string(count) + " is malformed");
    }
    const std::uint8_t* header = file.data() + p;
    const std::uint32_t length = load_u32(header + 24);
    const std::size_t start = p + kUpdateEntryHeaderBytes;
    // Comparing with the bytes left, rather than testing `start + length > size`, avoids a sum
    // that could wrap. The subtraction cannot underflow, since the check above showed that the
    // entry header fits.
    if (length > size - start) return fail("update entry runs past the end");
    ++count;
    // The limit applies to entries walked, including those filtered out below.
    if (count > kMaxUpdateEntries) return fail("too many update entries");
    const UpdateKey key{load_u32(header + 16), load_u32(header + 20)};
    const std::uint8_t status = header[28];
    if ((status == kUpdateStatusRow || status == kUpdateStatusNoData) && key.table != kSkippedUpdateTable) {
      kept.push_back({key, status, status == kUpdateStatusRow ? file.subspan(start, length) : ByteView{}});
    }
    p = start + length;
  }

  // Order by key; among equal keys the later entry in the file wins.
  auto by_key = [](const EntryView& a, const EntryView& b) { return a.key < b.key; };
  // The sort must be stable: the loop below takes the last of equal keys, which is the latest in
  // the file only while equal keys keep their file order.
  if (!std::is_sorted(kept.begin(), kept.end(), by_key)) detail::sort_keeping_order(std::span<EntryView>(kept), by_key);
  out.entries.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // For sorted keys A, A, B the first A is skipped because its neighbour is equal, and the
    // second A and B are kept.
    if (i + 1 < kept.size() && kept[i + 1].key == kept[i].key) continue;
    out.entries.push_back({kept[i].key, kept[i].status, ByteString(kept[i].data.begin(), kept[i].data.end())});
  }
  return out;
}

// Sizes the output exactly in a first pass, then fills it in a second; both use `data_length`, so
// they cannot disagree. Entries are written in the order given, without sorting or removing
// duplicates.
ByteString write_update_cache(std::uint32_t version, std::uint32_t build, const UpdateEntries& entries) {
  auto data_length = [](const UpdateEntry& entry) {
    return entry.status == kUpdateStatusNoData ? std::size_t{0} : entry.data.size();
  };
  std::size_t total = kUpdateHeaderBytes;
  for (const UpdateEntry& entry : entries) total += kUpdateEntryHeaderBytes + data_length(entry);
  // Every byte not written below is one of the zero fields.
  ByteString out(total, 0);
  std::uint8_t* p = out.data();
  std::memcpy(p, kMagic, 4);
  store_u32(p + 4, version);
  store_u32(p + 8, build);
  p += kUpdateHeaderBytes;
  for (const UpdateEntry& entry : entries) {
    const std::size_t length = data_length(entry);
    std::memcpy(p, kMagic, 4);
    store_u32(p + 16, entry.key.table);
    store_u32(p + 20, entry.key.id);
    store_u32(p + 24, static_cast<std::uint32_t>(length));
    p[28] = entry.status;
    p += kUpdateEntryHeaderBytes;
    if (length > 0) std::memcpy(p, entry.data.data(), length);
    p += length;
  }
  return out;
}

std::expected<ByteString, std::string> compact_update_cache(ByteView file) {
  auto cache = read_update_cache(file);
  if (!cache) return std::unexpected(std::move(cache.error()));
  // A well-formed cache can still end up here when the filter in `read_update_cache` dropped every
  // entry.
  if (cache->entries.empty()) return fail("the update cache holds no game updates");
  return write_update_cache(cache->version, cache->build, cache->entries);
}

Json update_entries_to_json(const UpdateEntries& entries) {
  Json::array_t records;
  records.reserve(entries.size());
  for (const UpdateEntry& entry : entries) {
    const bool with_data = entry.status != kUpdateStatusNoData;
    Json record = Json::object();
    record["data"] = with_data ? encode_base64(entry.data) : std::string();
    record["id"] = entry.key.id;
    record["status"] = entry.status;
    record["table"] = entry.key.table;
    records.push_back(std::move(record));
  }
  return Json(std::move(records));
}

std::expected<UpdateCacheDocument, std::string> update_cache_to_json(ByteView file) {
  auto cache = read_update_cache(file);
  if (!cache) return std::unexpected(std::move(cache.error()));
  Json document = Json::object();
  document["build"] = cache->build;
  document["failed"] = 0U;
  document["kind"] = "updates";
  document["locale"] = "";
  document["records"] = update_entries_to_json(cache->entries);
  document["version"] = cache->version;
  return document;
}

}  // namespace quorvel::collection
