#pragma once
// The collector addon: which version is installed (from its table of contents in the game folder),
// which one the makers publish (their release manifest), and installing a release. An install
// downloads every file into a staging folder beside the addon, checks each file's size and
// SHA-256, and only then swaps the staging folder in, keeping the previous addon under a backup
// name until the swap has gone through.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "game/game_folder.hpp"
#include "net/client.hpp"
#include "net/command_context.hpp"

namespace quorvel::game {

inline constexpr std::string_view kCollectorAddonFolder = "QuorvelCollector";
inline constexpr std::string_view kCollectorTocName = "QuorvelCollector.toc";
inline constexpr std::string_view kStagingSuffix = ".quorvel-new";
inline constexpr std::string_view kBackupSuffix = ".quorvel-old";
inline constexpr std::string_view kAddonReleasePath = "/downloads/quorvel-collector/";

// The most bytes of one release file, and of an addon file read from the game folder.
inline constexpr std::size_t kAddonFileLimit = 1024 * 1024;

using GameRootSource = std::function<std::expected<std::filesystem::path, std::string>()>;
using SiteBaseSource = std::function<std::expected<std::string, std::string>()>;
using ClientSource = std::function<std::expected<net::HttpClient, std::string>()>;
using FolderRename = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

// What the addon commands need from outside, all taken from the command context (addon_links).
struct AddonLinks {
  SiteBaseSource site_base;
  ClientSource http_client;
  GameRootSource game_root;
  // Every read and write in the game folder goes through it.
  platform::Files* files = nullptr;
  // Both renames of the swap go through here.
  FolderRename rename;
};

struct AddonReleaseFile {
  std::string name;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string download_url;

  bool operator==(const AddonReleaseFile&) const = default;
};

struct AddonRelease {
  std::string version;  // as published, white space around it removed
  std::vector<AddonReleaseFile> files;  // in manifest order, which is the download order
};

// Interface/AddOns/QuorvelCollector under the game root, or the root resolver's message. Only builds
// the path.
std::expected<std::filesystem::path, std::string> collector_addon_dir(const GameRootSource& game_root);

// The lines of a table of contents (split_lines), read as if a leading UTF-8 byte-order mark were
// not there: editors on Windows put one in front of the first line.
std::vector<std::string_view> toc_lines(std::string_view toc);

// The version on the first "## Version:" line of a table of contents, white space around it
// removed, when it is an addon version number (net/version.hpp); nullopt otherwise. Later such
// lines are not consulted.
std::optional<std::string> toc_version(std::string_view toc);

// The installed collector's version, nullopt when its table of contents is missing, unreadable, not
// UTF-8, over 1 MiB or has no valid version; or the root resolver's message.
std::expected<std::optional<std::string>, std::string> installed_collector_version(const GameRootSource& game_root,
                                                                                   platform::Files& files);

// When the addon folder is missing and its backup is there, as a kill between the two renames of an
// install leaves them, the backup goes back in its place. Skipped while an install of this process
// is under way: that install finishes or undoes its own swap. Call it before reading the addon.
void restore_collector_backup(const std::filesystem::path& addon, platform::Files& files);

// True when the names are a complete release: not empty, none twice, each one of the four release
// files, and both the table of contents and the code file present.
bool check_addon_files(const std::vector<std::string>& names);

// The published release from the site's latest.json, checked; or the first failure's message.
// The links of a command: the context's environment, HTTP clients and file module.
AddonLinks addon_links(const net::CommandContext& context);

std::expected<AddonRelease, std::string> fetch_addon_release(const AddonLinks& links);

// The command: compact JSON {installed, latest, outdated}. Fails only when the game root cannot be
// resolved; any failure to fetch the release gives latest null.
std::expected<std::string, std::string> addon_status(const AddonLinks& links);

// The command: downloads, checks and swaps in the published release; gives {"installed":version}.
// Installs in this process run one at a time.
std::expected<std::string, std::string> install_addon(const AddonLinks& links);

// Any failure to create the staging folder, whatever the cause.
std::string addon_write_access_error(const std::error_code& error);

}  // namespace quorvel::game
