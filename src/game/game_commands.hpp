#pragma once
// The game-folder commands of the Settings screen and the save path of a game account.
// Each command gives what the dispatcher sends back: plain text, JSON array text, or null
// (an empty optional); the error is the message shown to the user.

#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "game/game_folder.hpp"
#include "net/command_context.hpp"
#include "platform/async_runtime.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"

namespace quorvel::game {

inline constexpr std::string_view kFolderDialogTitle = "Choose your game folder";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kNotAGameFolderMessage = "That folder does not hold the game's WTF or Interface folder";
inline constexpr std::string_view kFolderWindowClosedMessage = "The folder window closed unexpectedly";
inline constexpr std::string_view kInvalidAccountMessage = "Select a valid account directory";
inline constexpr std::string_view kCollectorSaveFileName = "QuorvelCollector.lua";

// The game root as plain text, or the resolver's message.
std::expected<std::string, std::string> game_folder(const platform::Environment& environment, platform::Files& files);

// JSON array text of the flavour folders of the chosen folder's parent and of the default install
// folders, each install folder once and each row path once. Never fails.
std::expected<std::string, std::string> game_folders(const platform::Environment& environment, platform::Files& files);

// The same over a given choice and default install folders.
std::string game_folders_from(const std::optional<std::filesystem::path>& chosen,
                              const std::vector<std::filesystem::path>& install_folders, platform::Files& files);

// Tests the folder, saves it to game-folder.txt in the app data folder and only then makes it the
// chosen folder. Gives the saved path as plain text.
std::expected<std::string, std::string> set_game_root(const net::CommandContext& context, std::string_view path);

// The one answer of the folder dialog: the chosen folder, or nullopt when cancelled. The future
// breaks when the dialog goes away without answering.
using FolderPickReceiver = std::future<std::optional<std::filesystem::path>>;

// Waits, without a time limit, for the dialog's answer; fails with the closed-window message when
// the dialog went away without answering.
std::expected<std::optional<std::filesystem::path>, std::string> wait_for_folder_pick(FolderPickReceiver receiver);

// Opens the folder dialog and waits for it on the blocking pool. Gives the chosen folder as plain
// text, or nullopt (null) when no folder was chosen. Saves nothing.
std::expected<std::optional<std::string>, std::string> browse_game_folder(const net::CommandContext& context);

// The collector's save of a game account under the game root; only builds the path.
std::expected<std::filesystem::path, std::string> saved_variables_path(const std::filesystem::path& root,
                                                                       std::string_view account);

}  // namespace quorvel::game
