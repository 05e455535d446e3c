#include "app/status_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "collection/json.hpp"
#include "collection/lib.hpp"
#include "collection/wdb.hpp"
#include "game/caches.hpp"
#include "game/game_commands.hpp"
#include "game/game_folder.hpp"
#include "game/game_running.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/path_text.hpp"
#include "net/digest.hpp"
#include "net/json_text.hpp"

namespace quorvel::app {

namespace {

namespace fs = std::filesystem;
using collection::Json;

constexpr std::size_t kSaveReadLimit = collection::kMaxSaveBytes + 1;

fs::path account_folder(const fs::path& root) { return root / "WTF" / "Account"; }

std::string message(std::string_view text) { return std::string(text); }

using platform::FileGuard;

// Up to `limit` bytes from the start of the file; false on a read error.
bool read_up_to(int fd, std::string& out, std::size_t limit) {
  out.clear();
  std::size_t chunk = 65536;
  while (out.size() < limit) {
    const std::size_t want = std::min(chunk, limit - out.size());
    const std::size_t start = out.size();
    out.resize(start + want);
    const ssize_t got = ::read(fd, out.data() + start, want);
    if (got < 0) {
      out.resize(start);
      if (errno == EINTR) continue;
      return false;
    }
    out.resize(start + static_cast<std::size_t>(got));
    if (got == 0) break;
    chunk = std::min<std::size_t>(chunk * 2, std::size_t{1} << 22);
  }
  return true;
}

}  // namespace

bool path_is_within(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (out->empty() && std::next(out) == outer.end()) break;  // a trailing separator
    if (in == inner.end() || *in != *out) return false;
  }
  return true;
}

std::expected<std::vector<std::string>, std::string> list_accounts(const net::CommandContext& context) {
  auto root = game::resolve_game_root(context.environment);
  if (!root) return std::unexpected(std::move(root.error()));

  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(account_folder(*root), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status status = it->symlink_status(type_ec);
    if (type_ec) return std::unexpected(type_ec.message());
    if (!fs::is_directory(status)) continue;  // files, links to folders and anything else
    std::string name = it->path().filename().string();
    if (!collection::is_valid_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  if (ec) return std::unexpected(ec.message());
  std::stable_sort(names.begin(), names.end());
  return names;
}

std::expected<std::string, std::string> save_status(const net::CommandContext& context, std::string_view account) {
  auto root = game::resolve_game_root(context.environment);
  if (!root) return std::unexpected(std::move(root.error()));
  auto path = game::saved_variables_path(*root, account);
  if (!path) return std::unexpected(std::move(path.error()));

  Json modified = nullptr;
  struct stat info {};
  if (::stat(path->c_str(), &info) == 0 && info.st_mtim.tv_sec >= 0) {
    modified = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000U +
               static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000U;
  }
  Json status = Json::object();
  status["game_running"] = game::is_game_running(context.running_images);
  status["modified"] = std::move(modified);
  return collection::to_compact(status);
}

std::expected<std::string, std::string> read_saved_variables(const net::CommandContext& context,
                                                             std::string_view account) {
  auto root = game::resolve_game_root(context.environment);
  if (!root) return std::unexpected(std::move(root.error()));
  auto path = game::saved_variables_path(*root, account);
  if (!path) return std::unexpected(std::move(path.error()));

  std::error_code ec;
  const fs::path accounts = fs::canonical(account_folder(*root), ec);
  if (ec) return std::unexpected(message(kAccountUnavailableMessage));
  const fs::path save = fs::canonical(*path, ec);
  if (ec) return std::unexpected(message(kSaveNotWrittenMessage));
  if (!path_is_within(save, accounts)) return std::unexpected(message(kOutsideAccountMessage));

  // Non-blocking, so that a named pipe in the save's place cannot hold the window up; only a
  // regular file is read.
  FileGuard fd(::open(save.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(message(kSaveUnavailableMessage));
  }
  std::string text;
  if (!read_up_to(fd.get(), text, kSaveReadLimit) || !collection::is_valid_utf8(text)) {
    return std::unexpected(message(kSaveNotUtf8Message));
  }
  if (text.size() > collection::kMaxSaveBytes) return std::unexpected(message(kSaveTooLargeMessage));
  return text;
}

bool is_combat_log_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".txt";
  if (name.size() < kCombatLogPrefix.size() + kSuffix.size()) return false;
  if (!name.starts_with(kCombatLogPrefix) || !name.ends_with(kSuffix)) return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

std::expected<std::string, std::string> combat_logs_status(const net::CommandContext& context, std::int64_t since) {
  auto root = game::resolve_game_root(context.environment);
  if (!root) return std::unexpected(std::move(root.error()));
  if (game::is_game_running(context.running_images)) return std::string("[]");

  std::vector<Json> rows;
  std::error_code ec;
  fs::directory_iterator it(*root / "Logs", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = platform::lossy_utf8(it->path().filename().string());
    if (!is_combat_log_name(name)) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;  // an entry that fails is skipped
    if (S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode)) continue;
    const std::int64_t written = info.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(info.st_mtim.tv_sec);
    if (written < since) continue;
    Json row = Json::object();
    row["name"] = name;
    row["size"] = static_cast<std::uint64_t>(info.st_size);
    rows.push_back(std::move(row));
  }
  return collection::to_compact(Json(game::sort_combat_logs_by_name(std::move(rows))));
}

std::expected<std::string, std::string> game_cache_status(const net::CommandContext& context) {
  auto root = game::resolve_game_root(context.environment);
  if (!root) return std::unexpected(std::move(root.error()));
  auto caches = game::load_game_caches(*root);
  if (!caches) return std::unexpected(std::move(caches.error()));

  Json counts = Json::object();
  std::vector<std::pair<std::string, collection::ByteView>> pairs;
  pairs.reserve(caches->size());
  for (const game::GameCacheFile& file : *caches) {
    const Json* records = net::find_member(file.document, "records");
    const bool listed = records != nullptr && records->is_array();
    counts[file.kind] = static_cast<std::uint64_t>(listed ? records->size() : 0);
    pairs.emplace_back(file.kind, collection::ByteView(file.bytes));
  }
  const Json& first = caches->front().document;
  auto copied = [&](const char* key) { return net::member_or_null(first, key); };

  Json status = Json::object();
  status["build"] = copied("build");
  status["counts"] = std::move(counts);
  status["locale"] = copied("locale");
  status["sha256"] = net::sha256_hex(collection::encode_cache_bundle(pairs));
  return collection::to_compact(status);
}

}  // namespace quorvel::app
