#pragma once
// Finding and checking the game's client caches under the game root, and the listing order of
// combat-log files.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "collection/bytes.hpp"
#include "collection/json.hpp"
#include "platform/file.hpp"

namespace quorvel::game {

// One cache file found and accepted by its reader.
struct GameCacheFile {
  // "quest", "creature", "gameobject" or "updates".
  std::string kind;
  // The file's bytes as read; for "updates" the compacted update cache instead.
  collection::ByteString bytes;
  // The reader's document: a WdbDocument, or an UpdateCacheDocument for "updates".
  collection::Json document;
};

// Told each file's kind and final bytes (for "updates" the compacted cache) as soon as they are
// known, before the file is checked: a file that the load then refuses or leaves out was still told.
// The bytes live only for the call.
using CacheBytesRead = std::function<void(const std::string& kind, collection::ByteView bytes)>;

// The record caches of the chosen locale folder and, when it matches their build, the update
// cache; in the order quest, creature, gameobject, updates. Never empty on success. Every cache is
// read through the file module, so a folder or a named pipe in a cache's place is refused, never
// waited on.
std::expected<std::vector<GameCacheFile>, std::string> load_game_caches(
    const std::filesystem::path& root, platform::Files& files, const CacheBytesRead& bytes_read = {});

// The cache bundle of the files: each one's kind and bytes, in the list's order. The cache upload
// sends exactly this text and the cache status fingerprints it (as CacheBundleEncoder gives it, byte
// for byte), so the two always agree.
std::string cache_bundle(const std::vector<GameCacheFile>& caches);

// The files load_game_caches reads when called now, in its order: the three record caches of the
// chosen locale folder, then that locale's update cache. Empty when there is no locale folder.
std::vector<std::filesystem::path> game_cache_paths(const std::filesystem::path& root, platform::Files& files);

// Whether `a` sorts strictly before `b` by its `name` member (the empty text when that is not a
// string), compared as bytes.
bool compare_by_name(const collection::Json& a, const collection::Json& b);

// A stable sort by compare_by_name.
std::vector<collection::Json> sort_combat_logs_by_name(std::vector<collection::Json> rows);

}  // namespace quorvel::game
