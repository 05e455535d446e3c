#include "game/collector_addon.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <utility>

#include "collection/ascii.hpp"
#include "collection/hex.hpp"
#include "collection/json.hpp"
#include "collection/utf8.hpp"
#include "net/app_data.hpp"
#include "net/digest.hpp"
#include "net/version.hpp"
#include "platform/file.hpp"

namespace quorvel::game {

namespace {

namespace fs = std::filesystem;
using collection::Json;

constexpr std::array<std::string_view, 4> kReleaseFileNames{"Bindings.xml", "QuorvelMinimap.tga", "QuorvelCollector.toc",
                                                            "QuorvelCollector.lua"};
constexpr std::string_view kVersionPrefix = "## Version:";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::string_view kUnreachable = "Quorvel could not be reached";
constexpr std::string_view kReleaseInvalid = "The addon release is invalid";
constexpr std::string_view kUnknownFile = "The addon release lists an unknown file";
constexpr std::string_view kIncomplete = "The addon release is incomplete";
constexpr std::string_view kNoAddOnsParent = "AddOns folder is unavailable";
constexpr std::string_view kNoAddOnsFolder = "The game's AddOns folder was not found";
constexpr std::string_view kNoWriteAccess = "The addon could not be installed (no write access to AddOns)";
constexpr std::string_view kDownloadFailed = "The addon download failed";
constexpr std::string_view kDownloadInterrupted = "The addon download was interrupted";
constexpr std::string_view kDownloadTooLarge = "The addon download is too large";
constexpr std::string_view kChecksumMismatch =
    "The addon download did not match its published checksum; nothing was installed";
constexpr std::string_view kNotInstalled = "The addon could not be installed";
constexpr std::string_view kInUse = "The installed addon is in use; close the game and try again";

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

std::string with_status(std::string_view message, int status) {
  return std::string(message) + " (HTTP " + std::to_string(status) + ")";
}

bool is_release_file_name(std::string_view name) {
  return std::find(kReleaseFileNames.begin(), kReleaseFileNames.end(), name) != kReleaseFileNames.end();
}

// White space around a text that may not be valid UTF-8 (only valid text is trimmed).
std::string_view trimmed(std::string_view text) {
  return collection::is_valid_utf8(text) ? net::trim_unicode_whitespace(text) : text;
}


fs::path sibling(const fs::path& addon, std::string_view suffix) {
  fs::path name = addon.filename();
  name += std::string(suffix);
  return addon.parent_path() / name;
}

// Two installs at once would share one staging folder: the second could swap in files the first
// is still writing and both would answer success.
std::mutex& install_lock() {
  static std::mutex lock;
  return lock;
}

// The caller holds the install lock.
void restore_backup_locked(const fs::path& addon, platform::Files& files) {
  // Anything at all under the addon's name, a link included, is left as it is.
  auto at_addon = files.status(addon, platform::Links::kRefuse);
  if (at_addon || at_addon.error() != std::errc::no_such_file_or_directory) return;
  const fs::path backup = sibling(addon, kBackupSuffix);
  auto at_backup = files.status(backup, platform::Links::kRefuse);
  if (!at_backup || at_backup->kind != platform::FileKind::kFolder) return;
  (void)files.rename(backup, addon);
}

// Removes the staging folder when the install ends without having swapped it in: a release half
// downloaded or half written must not stay in AddOns.
class StagingCleanup {
 public:
  StagingCleanup(fs::path staging, platform::Files& files) : staging_(std::move(staging)), files_(files) {}
  StagingCleanup(const StagingCleanup&) = delete;
  StagingCleanup& operator=(const StagingCleanup&) = delete;
  ~StagingCleanup() {
    if (!swapped_in_) (void)files_.remove_tree(staging_);
  }
  void swapped_in() { swapped_in_ = true; }

 private:
  fs::path staging_;
  platform::Files& files_;
  bool swapped_in_ = false;
};

}  // namespace

AddonLinks addon_links(const net::CommandContext& context) {
  AddonLinks links;
  links.site_base = [&context] { return net::resolve_site_base(context.environment); };
  links.http_client = [&context] { return net::build_http_client(context.http); };
  links.game_root = [&context] { return resolve_game_root(context.environment, *context.files); };
  links.files = context.files;
  links.rename = [files = context.files](const fs::path& from, const fs::path& to) { return files->rename(from, to); };
  return links;
}

std::expected<fs::path, std::string> collector_addon_dir(const GameRootSource& game_root) {
  auto root = game_root();
  if (!root) return std::unexpected(std::move(root.error()));
  return *root / "Interface" / "AddOns" / std::string(kCollectorAddonFolder);
}

std::vector<std::string_view> toc_lines(std::string_view toc) {
  if (toc.starts_with(kByteOrderMark)) toc.remove_prefix(kByteOrderMark.size());
  return split_lines(toc);
}

std::optional<std::string> toc_version(std::string_view toc) {
  for (std::string_view line : toc_lines(toc)) {
    if (!line.starts_with(kVersionPrefix)) continue;
    const std::string_view version = trimmed(line.substr(kVersionPrefix.size()));
    if (!net::addon_version_number(version)) return std::nullopt;
    return std::string(version);
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> installed_collector_version(const GameRootSource& game_root,
                                                                                   platform::Files& files) {
  auto addon = collector_addon_dir(game_root);
  if (!addon) return std::unexpected(std::move(addon.error()));
  auto toc = files.read_whole(*addon / std::string(kCollectorTocName), kAddonFileLimit);
  if (!toc || !collection::is_valid_utf8(*toc)) return std::optional<std::string>();
  return toc_version(*toc);
}

void restore_collector_backup(const fs::path& addon, platform::Files& files) {
  std::unique_lock serial(install_lock(), std::try_to_lock);
  if (serial.owns_lock()) restore_backup_locked(addon, files);
}

bool check_addon_files(const std::vector<std::string>& names) {
  if (names.empty()) return false;
  std::set<std::string_view> seen;
  for (const std::string& name : names) {
    if (!is_release_file_name(name) || !seen.insert(name).second) return false;
  }
  return seen.contains("QuorvelCollector.toc") && seen.contains("QuorvelCollector.lua");
}

std::expected<AddonRelease, std::string> fetch_addon_release(const AddonLinks& links) {
  auto site = links.site_base();
  if (!site) return std::unexpected(std::move(site.error()));
  auto client = links.http_client();
  if (!client) return std::unexpected(std::move(client.error()));

  net::HttpRequest request;
  request.url = *site + std::string(kAddonReleasePath) + "latest.json";
  auto reply = client->send(std::move(request));
  if (!reply) return fail(kUnreachable);
  if (reply->status() != 200) return std::unexpected(with_status("No addon release is published yet", reply->status()));
  auto manifest = net::read_service_reply(std::move(*reply));
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  const auto member = collection::member_or_null;

  const Json& version_value = member(*manifest, "version");
  if (!version_value.is_string()) return fail(kReleaseInvalid);
  const std::string version(trimmed(version_value.get_ref<const std::string&>()));
  if (!net::addon_version_number(version)) return fail(kReleaseInvalid);
  const Json& files = member(*manifest, "files");
  if (!files.is_array()) return fail(kReleaseInvalid);

  AddonRelease release;
  release.version = version;
  std::vector<std::string> names;
  for (const Json& entry : files) {
    const Json& name = member(entry, "name");
    if (!name.is_string() || !is_release_file_name(name.get_ref<const std::string&>())) return fail(kUnknownFile);
    const Json& digest = member(entry, "sha256");
    if (!digest.is_string() || !collection::is_hex_digits(digest.get_ref<const std::string&>(), 64)) return fail(kReleaseInvalid);
    const std::string& file_name = name.get_ref<const std::string&>();
    names.push_back(file_name);
    release.files.push_back({file_name, collection::ascii_lower(digest.get_ref<const std::string&>()),
                             *site + std::string(kAddonReleasePath) + version + "/" + file_name});
  }
  if (!check_addon_files(names)) return fail(kIncomplete);
  return release;
}

std::expected<std::string, std::string> addon_status(const AddonLinks& links) {
  if (auto addon = collector_addon_dir(links.game_root)) restore_collector_backup(*addon, *links.files);
  auto installed = installed_collector_version(links.game_root, *links.files);
  if (!installed) return std::unexpected(std::move(installed.error()));
  auto release = fetch_addon_release(links);

  Json status = Json::object();
  status["installed"] = *installed ? Json(**installed) : Json(nullptr);
  status["latest"] = release ? Json(release->version) : Json(nullptr);
  bool outdated = false;
  if (*installed && release) {
    // Both texts passed addon_version_number already.
    outdated = net::addon_version_lower(*net::addon_version_number(**installed),
                                        *net::addon_version_number(release->version));
  }
  status["outdated"] = outdated;
  return collection::to_compact(status);
}

std::string addon_write_access_error(const std::error_code&) { return std::string(kNoWriteAccess); }

std::expected<std::string, std::string> install_addon(const AddonLinks& links) {
  std::lock_guard serial(install_lock());

  auto release = fetch_addon_release(links);
  if (!release) return std::unexpected(std::move(release.error()));
  auto client = links.http_client();
  if (!client) return std::unexpected(std::move(client.error()));
  auto addon = collector_addon_dir(links.game_root);
  if (!addon) return std::unexpected(std::move(addon.error()));

  const auto addons = parent_folder(*addon);
  if (!addons) return fail(kNoAddOnsParent);
  platform::Files& files = *links.files;
  if (!files.is_folder(*addons, platform::Links::kFollow)) return fail(kNoAddOnsFolder);

  // Otherwise the swap below would remove the only copy of the addon as an old backup.
  restore_backup_locked(*addon, files);

  const fs::path staging = sibling(*addon, kStagingSuffix);
  const fs::path backup = sibling(*addon, kBackupSuffix);
  // A link planted at the staging name goes as a link: what it points to is never written into.
  (void)files.remove_tree(staging);
  // Anything still there after the removal, a link included, is not the single new folder the
  // install writes into.
  if (const std::error_code made = files.create_folder(staging)) return std::unexpected(addon_write_access_error(made));
  StagingCleanup cleanup(staging, files);
  // Written through the folder just made, wherever it is moved and whatever is put in its place:
  // a link there cannot take the files elsewhere.
  auto staged = files.open_folder(staging);
  if (!staged) return std::unexpected(addon_write_access_error(staged.error()));
  auto made = (*staged)->info();
  if (!made) return fail(kNotInstalled);
  // Whether the path still names the folder the release was written into.
  const auto is_staged_folder = [&](const fs::path& path) {
    auto found = files.status(path, platform::Links::kRefuse);
    return found && found->kind == platform::FileKind::kFolder && found->device == made->device &&
           found->inode == made->inode;
  };

  for (const AddonReleaseFile& file : release->files) {
    net::HttpRequest request;
    request.url = file.download_url;
    auto reply = client->send(std::move(request));
    if (!reply) return fail(kDownloadFailed);
    if (reply->status() != 200) return std::unexpected(with_status(kDownloadFailed, reply->status()));
    auto body = net::read_body(*reply, kAddonFileLimit);
    if (!body) return fail(body.error() == net::BodyFailure::interrupted ? kDownloadInterrupted : kDownloadTooLarge);
    if (net::sha256_hex(*body) != file.sha256) return fail(kChecksumMismatch);
    if (!files.replace_whole_in(**staged, file.name, *body, platform::FileAccess::kEveryoneReads)) {
      return fail(kNotInstalled);
    }
  }

  // Something else put under the staging name meanwhile never becomes the addon.
  if (!is_staged_folder(staging)) return fail(kNotInstalled);
  staged->reset();  // not held open while it is renamed, which some systems refuse
  (void)files.remove_tree(backup);
  if (files.exists_as_anything(*addon) && links.rename(*addon, backup)) return fail(kInUse);
  const bool moved_in = !links.rename(staging, *addon);
  if (!moved_in || !is_staged_folder(*addon)) {
    // The staging name may have been swapped between the look above and the rename: what came in
    // goes again, as itself.
    if (moved_in) (void)files.remove_tree(*addon);
    // Also tried after a fresh install, when there is no backup to bring back.
    (void)links.rename(backup, *addon);
    return fail(kNotInstalled);
  }
  cleanup.swapped_in();
  (void)files.remove_tree(backup);

  Json result = Json::object();
  result["installed"] = release->version;
  return collection::to_compact(result);
}

}  // namespace quorvel::game
