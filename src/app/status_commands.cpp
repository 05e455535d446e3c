#include "app/status_commands.hpp"

#include <algorithm>
#include <utility>

#include "collection/json.hpp"
#include "collection/saved_table.hpp"
#include "collection/utf8.hpp"
#include "game/cache_bundle_encoder.hpp"
#include "game/caches.hpp"
#include "game/combat_log_files.hpp"
#include "game/game_commands.hpp"
#include "game/game_folder.hpp"
#include "game/game_running.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "net/digest.hpp"
#include "net/file_memo.hpp"

namespace quorvel::app {

namespace {

namespace fs = std::filesystem;
using collection::Json;

constexpr std::size_t kSaveReadLimit = collection::kMaxSaveBytes + 1;

fs::path account_folder(const fs::path& root) { return root / "WTF" / "Account"; }

std::string message(std::string_view text) { return std::string(text); }

}  // namespace

std::expected<std::vector<std::string>, std::string> list_accounts(const net::CommandContext& context) {
  auto root = game::resolve_game_root(context.environment, *context.files);
  if (!root) return std::unexpected(std::move(root.error()));

  auto entries = context.files->list_folder(account_folder(*root));
  if (!entries) return std::unexpected(entries.error().message());
  std::vector<std::string> names;
  for (const platform::FolderEntry& entry : *entries) {
    // Files, links to folders and anything else are no account.
    if (entry.info.kind != platform::FileKind::kFolder) continue;
    // A name that no text names exactly is no account the page could ask for again.
    auto name = platform::exact_path_text(entry.name);
    if (!name) continue;
    names.push_back(std::move(*name));
  }
  std::stable_sort(names.begin(), names.end());
  return names;
}

std::expected<std::string, std::string> save_status(const net::CommandContext& context, std::string_view account) {
  platform::Files& files = *context.files;
  auto root = game::resolve_game_root(context.environment, *context.files);
  if (!root) return std::unexpected(std::move(root.error()));
  auto path = game::saved_variables_path(*root, account);
  if (!path) return std::unexpected(std::move(path.error()));

  Json modified = nullptr;
  if (auto info = files.status(*path, platform::Links::kFollow); info && info->modified_seconds >= 0) {
    modified = static_cast<std::uint64_t>(info->modified_seconds) * 1000U + info->modified_nanoseconds / 1000000U;
  }
  Json status = Json::object();
  status["game_running"] = game::is_game_running(context.running_images);
  status["modified"] = std::move(modified);
  return collection::to_compact(status);
}

std::expected<std::string, std::string> read_saved_variables(const net::CommandContext& context,
                                                             std::string_view account) {
  platform::Files& files = *context.files;
  auto root = game::resolve_game_root(context.environment, *context.files);
  if (!root) return std::unexpected(std::move(root.error()));
  auto path = game::saved_variables_path(*root, account);
  if (!path) return std::unexpected(std::move(path.error()));

  const auto accounts = files.canonical(account_folder(*root));
  if (!accounts) return std::unexpected(message(kAccountUnavailableMessage));
  const auto save = files.canonical(*path);
  if (!save) return std::unexpected(message(kSaveNotWrittenMessage));
  if (!platform::path_is_within(*save, *accounts)) return std::unexpected(message(kOutsideAccountMessage));

  // The canonical path holds no link; one that appears there now is refused rather than followed
  // out of the account folder.
  auto text = files.read_prefix(*save, kSaveReadLimit, platform::Links::kRefuse);
  if (!text) {
    const bool unopened = text.error().kind != platform::ReadFailure::kReadFailed;
    return std::unexpected(message(unopened ? kSaveUnavailableMessage : kSaveNotUtf8Message));
  }
  if (!collection::is_valid_utf8(*text)) return std::unexpected(message(kSaveNotUtf8Message));
  if (text->size() > collection::kMaxSaveBytes) return std::unexpected(message(kSaveTooLargeMessage));
  return std::move(*text);
}

std::expected<std::string, std::string> combat_logs_status(const net::CommandContext& context, std::int64_t since) {
  platform::Files& files = *context.files;
  auto root = game::resolve_game_root(context.environment, *context.files);
  if (!root) return std::unexpected(std::move(root.error()));
  if (game::is_game_running(context.running_images)) return std::string("[]");

  // Size, kind and time come from the listing itself; no log file is opened.
  std::vector<Json> rows;
  auto entries = files.list_folder(*root / "Logs");
  for (const platform::FolderEntry& entry : entries ? *entries : std::vector<platform::FolderEntry>()) {
    const std::string name = platform::path_text(entry.name);
    if (!game::is_combat_log_name(name)) continue;
    if (entry.info.kind == platform::FileKind::kLink || entry.info.kind == platform::FileKind::kFolder) continue;
    const std::int64_t written = entry.info.modified_seconds < 0 ? 0 : entry.info.modified_seconds;
    if (written < since) continue;
    Json row = Json::object();
    row["name"] = name;
    row["size"] = entry.info.size;
    rows.push_back(std::move(row));
  }
  return collection::to_compact(Json(game::sort_combat_logs_by_name(std::move(rows))));
}

std::expected<std::string, std::string> game_cache_status(const net::CommandContext& context) {
  platform::Files& files = *context.files;
  auto root = game::resolve_game_root(context.environment, *context.files);
  if (!root) return std::unexpected(std::move(root.error()));
  // Served from memory while every cache file is as it was when the kept answer was worked out.
  // The files are stamped before they are read: one that changes while it is read then differs
  // from its stamp at the next call. Only answers are kept; a failure is worked out again.
  const std::vector<net::FileStamp> stamps = net::stamp_files(files, game::game_cache_paths(*root, files));
  const bool stamped = !stamps.empty();  // no locale folder was found: the load below fails
  if (auto kept = stamped ? context.cache_status.find(stamps) : std::nullopt) return std::move(*kept);

  // Each file is compressed on the pool from the moment it is read, while the rest are read and
  // checked: at the size limits the compression of the largest alone takes seconds.
  game::CacheBundleEncoder encoder(context.runtime().workers());
  auto caches = game::load_game_caches(
      *root, files, [&](const std::string& kind, collection::ByteView bytes) { encoder.start(kind, bytes); });
  if (!caches) return std::unexpected(std::move(caches.error()));

  Json counts = Json::object();
  for (const game::GameCacheFile& file : *caches) {
    const Json* records = collection::find_member(file.document, "records");
    const bool listed = records != nullptr && records->is_array();
    counts[file.kind] = static_cast<std::uint64_t>(listed ? records->size() : 0);
  }
  const Json& first = caches->front().document;
  auto copied = [&](const char* key) { return collection::member_or_null(first, key); };

  Json status = Json::object();
  status["build"] = copied("build");
  status["counts"] = std::move(counts);
  status["locale"] = copied("locale");
  // The documents of caches at their limits take most of a second to free; that happens here,
  // while the files are still being compressed, rather than after the digest.
  for (game::GameCacheFile& file : *caches) file.document = Json();
  status["sha256"] = net::sha256_hex(encoder.bundle(*caches));
  std::string answer = collection::to_compact(status);
  if (stamped) context.cache_status.keep(stamps, answer);
  return answer;
}

}  // namespace quorvel::app
