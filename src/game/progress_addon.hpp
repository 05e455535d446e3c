#pragma once
// The progress addon: a tiny addon that we write ourselves beside the collector, carrying the
// player's rank so that the collector's minimap button and Rank tab can show it. Signed in it is
// rendered from the service's contribution reply; signed out it says so. After each write the
// folder written is recorded in progress-folder.txt in the app data folder.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "collection/json.hpp"
#include "game/collector_addon.hpp"
#include "net/command_context.hpp"

namespace quorvel::game {

inline constexpr std::string_view kProgressAddonFolder = "QuorvelProgress";
inline constexpr std::string_view kProgressTocName = "QuorvelProgress.toc";
inline constexpr std::string_view kProgressLuaName = "QuorvelProgress.lua";
inline constexpr std::string_view kProgressFolderFileName = "progress-folder.txt";

// A standing {rank, points, percent, next_points} as a Lua table, or nullopt when it is not
// acceptable (ranks 0-14, points and next points 0-1,000,000,000, percent 0-100, integers only; the
// top rank has no next points).
std::optional<std::string> standing_lua(const collection::Json& standing);

// The signed-in Lua text from a contribution reply, written at `now`; nullopt when the lifetime
// standing is not acceptable. The season line is left out when the season is not acceptable.
std::optional<std::string> progress_lua(const collection::Json& reply, std::chrono::system_clock::time_point now);

// The signed-out Lua text, written at `now`.
std::string signed_out_progress_lua(std::chrono::system_clock::time_point now);

// The interface value of the first "## Interface:" line of a table of contents (white space
// around it removed; 1 to 64 bytes of digits, spaces and commas); nullopt otherwise.
std::optional<std::string> toc_interface(std::string_view toc);

// The progress addon's table of contents for a collector interface value.
std::string progress_toc(std::string_view interface_value);

// Writes both files of the progress addon beside the collector addon, leaving a file alone when
// its bytes would not change; gives the progress addon folder. Writers in this process run one at
// a time, and each file is replaced whole, so no reader ever sees part of a file.
std::expected<std::filesystem::path, std::string> write_progress_addon(std::string_view lua,
                                                                       const GameRootSource& game_root,
                                                                       platform::Files& files);

// The signed-out addon written at `now`; the folder, or nullopt when the write failed.
std::optional<std::filesystem::path> write_signed_out_progress(std::chrono::system_clock::time_point now,
                                                               const GameRootSource& game_root, platform::Files& files);

// Records the folder in progress-folder.txt beside the upload key, unless the file already holds
// exactly that path. Nothing happens for nullopt; every failure is silent.
void remember_progress_folder(const net::CommandContext& context, const std::optional<std::filesystem::path>& folder);

}  // namespace quorvel::game
