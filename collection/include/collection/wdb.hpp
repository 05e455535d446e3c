#pragma once
// The game's record caches (questcache.wdb, creaturecache.wdb, gameobjectcache.wdb and their
// npc and page-text siblings), their record layouts, and the cache bundle that carries them.
//
// Everything here is a pure function over caller-owned bytes. Errors are plain English messages.
// A record that fails to parse never fails its file: it is counted in the document's `failed`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "collection/bytes.hpp"
#include "collection/json.hpp"
#include "collection/updates.hpp"

namespace quorvel::collection {

// The largest record cache that is read at all, and the most records one may hold.
inline constexpr std::size_t kMaxRecordCacheBytes = 33554432;
inline constexpr std::size_t kMaxRecordCacheRecords = 200000;
// The record table starts after the 24-byte container header.
inline constexpr std::size_t kRecordCacheHeaderBytes = 24;

// JSON shapes, all objects with sorted keys:
//   WdbDocument      {build, failed, kind, locale, records, version}
//   GameObjectRecord {display, id, name, names, type}
//   CreatureRecord   {cursor, displays, family, id, name, names, questItems, title, titleAlt, type}
//   CreatureDisplay  {display, probability, scale}
//   QuestRecord      {area, choices, completion, description, giverName, giverText, id, level,
//                     minLevel, money, moneyDifficulty, moneyMultiplier, nextQuest, objectiveText,
//                     objectives, questInfo, reputation, rewards, sort, title, turnInName,
//                     turnInText, xpDifficulty, xpMultiplier}
//   QuestObjective   {amount, description, id, object, storageIndex, type}
using WdbDocument = Json;
using GameObjectRecord = Json;
using CreatureRecord = Json;
using CreatureDisplay = Json;
using QuestRecord = Json;
using QuestObjective = Json;

// One entry of the record table: the record id and a view of its data inside the file buffer.
struct WdbRecordView {
  std::uint32_t id = 0;
  ByteView data;
};

// The container of a record cache. `records` point into the buffer given to read_wdb_file.
struct WdbFile {
  std::string kind;
  std::uint32_t build = 0;
  std::string locale;
  std::uint32_t version = 0;
  std::vector<WdbRecordView> records;
};

// The whole file as a document: every record of a quest, creature or game-object cache that
// parses, and the count of those that did not.
std::expected<WdbDocument, std::string> wdb_to_json(ByteView file);

// The container only: kind, build, locale, version and the record table.
std::expected<WdbFile, std::string> read_wdb_file(ByteView file);

std::expected<GameObjectRecord, std::string> parse_gameobject_record(std::uint32_t id, ByteView data);
std::expected<CreatureRecord, std::string> parse_creature_record(std::uint32_t id, ByteView data);
std::expected<QuestRecord, std::string> parse_quest_record(std::uint32_t id, ByteView data);

// Bounded field readers shared by the record parsers. Offsets count from the record's first
// byte; an offset so large that the field's end overflows fails like one past the end.
std::expected<std::uint8_t, std::string> read_record_u8(ByteView data, std::size_t offset);
std::expected<std::uint32_t, std::string> read_record_u32(ByteView data, std::size_t offset);
std::expected<std::int32_t, std::string> read_record_i32(ByteView data, std::size_t offset);
// The same four bytes as an IEEE-754 single-precision value.
std::expected<float, std::string> read_record_f32(ByteView data, std::size_t offset);
// `count` bytes at `offset`, decoded as UTF-8 with replacement.
std::expected<std::string, std::string> read_record_text(ByteView data, std::size_t offset,
                                                         std::size_t count);
// `count` consecutive u32 values from `offset`.
std::expected<std::vector<std::uint32_t>, std::string> read_record_u32_list(ByteView data,
                                                                            std::size_t offset,
                                                                            std::size_t count);
// Value `index` of a u32 list starting at `offset`, or "record ends early".
std::expected<std::uint32_t, std::string> next_list_u32(ByteView data, std::size_t offset,
                                                        std::size_t index);
// Collects values through next_list_u32 until `count` are held or the first one fails.
std::expected<std::vector<std::uint32_t>, std::string> collect_u32_list(ByteView data,
                                                                        std::size_t offset,
                                                                        std::size_t count);

// The non-empty names, in order.
std::vector<std::string> drop_empty_names(std::vector<std::string> names);

// ---- Cache bundle ("quorvel-wdb-1") ----

inline constexpr const char* kCacheBundleFormat = "quorvel-wdb-1";
// Inflation caps: one byte above the largest file each reader accepts.
inline constexpr std::size_t kRecordCacheInflateCap = kMaxRecordCacheBytes + 1;
inline constexpr std::size_t kUpdateCacheInflateCap = kMaxUpdateCacheBytes + 1;

// Compact JSON text {"files":{kind: Base64(raw DEFLATE level 9)},"format":"quorvel-wdb-1"}.
// Deterministic; never fails; a later pair with the same kind replaces an earlier one.
std::string encode_cache_bundle(const std::vector<std::pair<std::string, ByteView>>& files);

// The two halves of encode_cache_bundle, so that a caller can encode the files side by side: one
// file as the bundle carries it (raw DEFLATE level 9 in standard Base64), and the bundle text of
// files so encoded, by kind. Together they give encode_cache_bundle's text byte for byte.
std::string encode_cache_file(ByteView bytes);
std::string write_cache_bundle(std::map<std::string, std::string> encoded_files);

// The strict reader: an object mapping each file kind of the bundle to its document.
std::expected<Json, std::string> decode_cache_bundle(std::string_view text);

}  // namespace quorvel::collection
