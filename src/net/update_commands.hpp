#pragma once
// The self-update commands: update_check, update_download and update_install. Each finds the
// application's updater (none when the application has none) and PendingUpdate in the context.

#include <expected>
#include <string>

#include "net/command_context.hpp"

namespace quorvel::net {

// UpdateCheckResult as compact JSON text: {"available":…,"current":…,"version":…}. Or "The update
// check is unavailable" (the updater cannot be prepared; nothing is sent), "Quorvel could not be
// reached for the update check".
std::expected<std::string, std::string> update_check(const CommandContext& context);

// Checks afresh, downloads the newer release's package, tests its signature and keeps it in
// PendingUpdate; answers with the release's version. Messages as update_check, and "No newer
// version is published", "The update could not be downloaded or its signature is invalid",
// "Update state is unavailable". A failure leaves PendingUpdate as it was.
std::expected<std::string, std::string> update_download(const CommandContext& context);

// Takes the downloaded update out of PendingUpdate, replaces the program file with it and restarts
// the program in place (the context's restart), after the shell has given up the single-instance
// lock and socket. Does not return on success (contexts whose restart returns get success).
// Messages: "Update state is unavailable", "No update has been downloaded", "The update could not be
// installed"; the update is dropped after a failed install.
std::expected<void, std::string> update_install(const CommandContext& context);

}  // namespace quorvel::net
