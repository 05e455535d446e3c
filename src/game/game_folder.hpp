#pragma once
// Finding the game: the flavour folders of an install folder, their rows for the page, and the one
// game root every other command works in.

#include <compare>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/command_context.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"

namespace quorvel::game {

// One flavour folder of the supported edition. Paths are text as platform::path_text gives it.
struct GameFolder {
  std::string path;
  std::string product;
  std::string version;
  std::string label;

  bool operator==(const GameFolder&) const = default;
};

// Product code to version text, from an install folder's .build.info.
using FlavorVersions = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view kEditionProduct = "wowf";
inline constexpr unsigned kLowestQualifyingMinor = 60;
inline constexpr std::string_view kGameRootEnv = "QUORVEL_GAME_ROOT";
inline constexpr std::string_view kNoGameRootEnvMessage = "QUORVEL_GAME_ROOT does not point at a game directory";
inline constexpr std::string_view kChooseGameFolderMessage =
    "Choose your game folder: the folder that holds WTF and Interface (for example _forever_)";

// The folder the user chose, for the whole process; empty at start, replaced by each later choice
// and never emptied. Readers copy it under the lock and touch the disk only afterwards.
class GameRootOverride {
 public:
  // The chosen folder; nullopt when none is chosen or the lock is broken.
  static std::optional<std::filesystem::path> get();
  // Replaces the chosen folder. False (and nothing stored) when the lock is broken.
  static bool set(std::filesystem::path folder);
};

// The file in the app data folder, beside upload-key, that keeps the chosen folder between runs:
// the path text without a line end.
inline constexpr std::string_view kGameFolderFileName = "game-folder.txt";
inline constexpr std::string_view kFolderNotSavedMessage = "The folder could not be saved";
// No path comes near this size; a larger file holds no folder.
inline constexpr std::size_t kMaxGameFolderFileBytes = 64 * 1024;
// .build.info and .flavor.info are a few lines; a larger file is not one the launcher wrote.
inline constexpr std::size_t kMaxInstallInfoBytes = 1024 * 1024;

// The trimmed text of game-folder.txt when it names an existing folder (a relative text counts
// from the working directory). The app data folder is created when missing. nullopt for every
// failure on the way: no app data folder, no file, a folder or a named pipe in its place, a file
// too large, not UTF-8, or naming no folder.
std::optional<std::filesystem::path> saved_game_folder(const net::CommandContext& context);

// Replaces game-folder.txt whole with the path text. The app data folder's messages pass through;
// a failed write gives kFolderNotSavedMessage.
std::expected<void, std::string> save_game_folder(const net::CommandContext& context, std::string_view path_text);

// The lines of a text: they end at a line feed, one carriage return right before it is dropped,
// and a last line without a line feed still counts.
std::vector<std::string_view> split_lines(std::string_view text);

// Column names of a .build.info header: cells split at '|', each cut at its first '!'.
std::vector<std::string> build_info_header_columns(std::string_view header);

// The versions a .build.info text gives; empty when it has no Product or no Version column.
FlavorVersions parse_build_info(std::string_view text);

// The versions of an install folder's .build.info; empty when it is absent, not a regular file,
// larger than kMaxInstallInfoBytes, unreadable or not UTF-8.
FlavorVersions read_build_info(const std::filesystem::path& install_folder, platform::Files& files);

// The trimmed product code of the folder's .flavor.info, or nullopt (read as .build.info is).
std::optional<std::string> read_flavor_info(const std::filesystem::path& folder, platform::Files& files);

// True when the path names a directory (links followed, errors mean no).
bool is_existing_folder(const std::filesystem::path& path, platform::Files& files);

// True when `folder`/WTF or `folder`/Interface is a directory (links followed, errors mean no).
bool has_wtf_or_interface(const std::filesystem::path& folder, platform::Files& files);

// Whether a folder of that product and version belongs to the supported edition.
bool qualifies(std::string_view product, std::string_view version);

// The page's label for a qualifying folder, from its name as text, its product and its version.
std::string flavor_label(std::string_view name, std::string_view product, std::string_view version);

// The row for one entry (install folder / name) of an install folder's listing, or nullopt when
// the entry does not qualify or holds neither WTF nor Interface.
std::optional<GameFolder> describe_flavor(const FlavorVersions& versions, const std::filesystem::path& entry,
                                          platform::Files& files);

// "wowf" rows first; otherwise by path bytes (unsigned), a prefix first.
std::strong_ordering compare_game_folders(const GameFolder& a, const GameFolder& b);
void sort_game_folders(std::vector<GameFolder>& rows);

// The qualifying flavour folders of an install folder, sorted. Never fails: anything unreadable
// only gives fewer rows.
std::vector<GameFolder> list_flavors(const std::filesystem::path& install_folder, platform::Files& files);

// Appends the row as a compact JSON object with members in field order: path, product, version, label.
void serialize_game_folder(const GameFolder& row, std::string& out);
// A JSON array of rows in list order.
std::string serialize_game_folders(const std::vector<GameFolder>& rows);

std::filesystem::path game_folder_into_path(const GameFolder& row);

// The folder that holds `path`, or nullopt when `path` is a root, empty or a single relative name.
// A trailing separator does not count as a last element.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// The game root: QUORVEL_GAME_ROOT when set, else the chosen folder, else the default install
// folders.
std::expected<std::filesystem::path, std::string> resolve_game_root(const platform::Environment& environment,
                                                                    platform::Files& files);

// The resolution without the environment variable, over a given choice and install folders.
std::expected<std::filesystem::path, std::string> resolve_game_root_from(
    const std::optional<std::filesystem::path>& chosen, const std::vector<std::filesystem::path>& install_folders,
    platform::Files& files);

}  // namespace quorvel::game
