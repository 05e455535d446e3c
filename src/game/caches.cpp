#include "game/caches.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "collection/json.hpp"
#include "collection/updates.hpp"
#include "collection/wdb.hpp"
#include "platform/file.hpp"

namespace quorvel::game {

namespace fs = std::filesystem;
using collection::ByteString;
using collection::Json;
using collection::member_or_null;

namespace {

// One byte above the largest file each reader accepts: a larger file is read only that far and
// then refused by the reader's size test.
constexpr std::size_t kRecordCacheReadLimit = collection::kMaxRecordCacheBytes + 1;
constexpr std::size_t kUpdateCacheReadLimit = collection::kMaxUpdateCacheBytes + 1;

struct RecordCache {
  const char* kind;
  const char* file;
};

constexpr std::array<RecordCache, 3> kRecordCaches{{
    {"quest", "questcache.wdb"},
    {"creature", "creaturecache.wdb"},
    {"gameobject", "gameobjectcache.wdb"},
}};

enum class ReadOutcome { kNotOpened, kFailed, kRead };

// Reads at most `limit` bytes of the file; never more, however large the file is. Nothing there
// (a dangling link included) or a file that cannot be opened (a link that loops included) is "not
// opened"; a folder, a named pipe or a read error "failed".
ReadOutcome read_at_most(platform::Files& files, const fs::path& path, std::size_t limit, ByteString& out) {
  auto bytes = files.read_prefix_bytes(path, limit);
  if (!bytes) {
    const platform::ReadFailure kind = bytes.error().kind;
    const bool unopened = kind == platform::ReadFailure::kMissing || kind == platform::ReadFailure::kOpenFailed;
    return unopened ? ReadOutcome::kNotOpened : ReadOutcome::kFailed;
  }
  out = std::move(*bytes);
  return ReadOutcome::kRead;
}

bool is_folder(platform::Files& files, const fs::path& path) {
  auto info = files.status(path, platform::Links::kFollow);
  return info && info->kind == platform::FileKind::kFolder;
}

// Cache/WDB/enUS when it is a folder, else the first folder that the listing of Cache/WDB gives.
std::optional<fs::path> choose_locale_folder(const fs::path& root, platform::Files& files) {
  const fs::path wdb = root / "Cache" / "WDB";
  if (is_folder(files, wdb / "enUS")) return wdb / "enUS";
  auto entries = files.list_folder(wdb);
  if (!entries) return std::nullopt;
  for (const platform::FolderEntry& entry : *entries) {
    // The listing does not follow links; a link to a folder counts as a folder.
    const bool folder = entry.info.kind == platform::FileKind::kFolder ||
                        (entry.info.kind == platform::FileKind::kLink && is_folder(files, wdb / entry.name));
    if (folder) return wdb / entry.name;
  }
  return std::nullopt;
}

fs::path update_cache_path(const fs::path& root, const fs::path& locale_folder) {
  return root / "Cache" / "ADB" / locale_folder.filename() / "DBCache.bin";
}

// The compacted update cache, or nothing when it cannot be read or compacted.
std::optional<ByteString> read_update_cache(platform::Files& files, const fs::path& file,
                                            const CacheBytesRead& bytes_read) {
  ByteString raw;
  if (read_at_most(files, file, kUpdateCacheReadLimit, raw) != ReadOutcome::kRead) return std::nullopt;
  auto compact = collection::compact_update_cache(raw);
  if (!compact) return std::nullopt;
  if (bytes_read) bytes_read("updates", *compact);
  return std::move(*compact);
}

// The update cache's item, or nothing when it does not read as an update cache.
std::optional<GameCacheFile> check_update_cache(ByteString compact) {
  auto document = collection::update_cache_to_json(compact);
  if (!document) return std::nullopt;
  return GameCacheFile{"updates", std::move(compact), std::move(*document)};
}

}  // namespace

std::expected<std::vector<GameCacheFile>, std::string> load_game_caches(const fs::path& root, platform::Files& files,
                                                                        const CacheBytesRead& bytes_read) {
  const auto locale_folder = choose_locale_folder(root, files);
  if (!locale_folder) return std::unexpected("The game has no cache folder yet; play a little first");

  // Every file is read, in the table's order, before any is checked: a caller told of each file's
  // bytes can then start on all of them, the update cache the largest among them, while the record
  // caches are checked. The first failure in the table's order is the answer, as it would be if
  // each file were checked before the next is read; a read that fails ends the reading there.
  struct Read {
    const RecordCache& cache;
    ByteString bytes;
  };
  std::vector<Read> reads;
  std::optional<std::string> unreadable;
  for (const RecordCache& cache : kRecordCaches) {
    ByteString bytes;
    const ReadOutcome outcome = read_at_most(files, *locale_folder / cache.file, kRecordCacheReadLimit, bytes);
    if (outcome == ReadOutcome::kNotOpened) continue;
    if (outcome == ReadOutcome::kFailed) {
      unreadable = std::string(cache.file) + " is not readable";
      break;
    }
    if (bytes_read) bytes_read(cache.kind, bytes);
    reads.push_back({cache, std::move(bytes)});
  }
  std::optional<ByteString> updates;
  if (!unreadable && !reads.empty()) {
    updates = read_update_cache(files, update_cache_path(root, *locale_folder), bytes_read);
  }

  std::vector<GameCacheFile> found;
  for (Read& read : reads) {
    const std::string file_name = read.cache.file;
    auto document = collection::wdb_to_json(read.bytes);
    if (!document) return std::unexpected(file_name + ": " + document.error());
    const Json& kind = member_or_null(*document, "kind");
    if (!kind.is_string() || kind.get_ref<const std::string&>() != read.cache.kind) {
      return std::unexpected(file_name + " is not a " + read.cache.kind + " cache");
    }
    found.push_back({read.cache.kind, std::move(read.bytes), std::move(*document)});
  }
  if (unreadable) return std::unexpected(std::move(*unreadable));
  if (found.empty()) return std::unexpected("No quest, creature, or object cache found yet");

  if (auto checked = updates ? check_update_cache(std::move(*updates)) : std::nullopt) {
    if (member_or_null(checked->document, "build") == member_or_null(found.front().document, "build")) {
      found.push_back(std::move(*checked));
    }
  }
  return found;
}

std::string cache_bundle(const std::vector<GameCacheFile>& caches) {
  std::vector<std::pair<std::string, collection::ByteView>> pairs;
  pairs.reserve(caches.size());
  for (const GameCacheFile& file : caches) pairs.emplace_back(file.kind, collection::ByteView(file.bytes));
  return collection::encode_cache_bundle(pairs);
}

std::vector<fs::path> game_cache_paths(const fs::path& root, platform::Files& files) {
  const auto locale_folder = choose_locale_folder(root, files);
  if (!locale_folder) return {};
  std::vector<fs::path> paths;
  for (const RecordCache& cache : kRecordCaches) paths.push_back(*locale_folder / cache.file);
  paths.push_back(update_cache_path(root, *locale_folder));
  return paths;
}

bool compare_by_name(const Json& a, const Json& b) {
  static const std::string empty;
  auto key = [](const Json& row) -> const std::string& {
    const Json& name = member_or_null(row, "name");
    return name.is_string() ? name.get_ref<const std::string&>() : empty;
  };
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  return key(a) < key(b);
}

std::vector<Json> sort_combat_logs_by_name(std::vector<Json> rows) {
  std::stable_sort(rows.begin(), rows.end(), compare_by_name);
  return rows;
}

}  // namespace quorvel::game
