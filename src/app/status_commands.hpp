#pragma once
// What the game has left on disk, as the page asks for it: the accounts, the collector save's
// time and text, the combat logs and the client caches. These only read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "net/command_context.hpp"
#include "service/age.hpp"

namespace quorvel::app {

inline constexpr std::string_view kAccountUnavailableMessage = "Account directory is unavailable";
inline constexpr std::string_view kSaveNotWrittenMessage = "Collector save is unavailable; log out to write SavedVariables";
inline constexpr std::string_view kOutsideAccountMessage = "Collector path is outside the account directory";
inline constexpr std::string_view kSaveUnavailableMessage = "Collector save is unavailable";
inline constexpr std::string_view kSaveNotUtf8Message = "Collector save is not readable UTF-8";
inline constexpr std::string_view kSaveTooLargeMessage = service::kCollectorSaveTooLarge;

// The account folder names under WTF/Account, sorted bytewise.
std::expected<std::vector<std::string>, std::string> list_accounts(const net::CommandContext& context);

// Compact JSON text {"game_running":…,"modified":…}.
std::expected<std::string, std::string> save_status(const net::CommandContext& context, std::string_view account);

// The collector save's text exactly as stored.
std::expected<std::string, std::string> read_saved_variables(const net::CommandContext& context,
                                                             std::string_view account);

// Compact JSON text of the combat logs written at or after `since` (UNIX seconds), by name.
std::expected<std::string, std::string> combat_logs_status(const net::CommandContext& context, std::int64_t since);

// Compact JSON text {"build":…,"counts":{…},"locale":…,"sha256":…}.
std::expected<std::string, std::string> game_cache_status(const net::CommandContext& context);

}  // namespace quorvel::app
