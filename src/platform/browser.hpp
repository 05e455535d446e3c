#pragma once
// Opening a page in the user's default web browser.

#include <expected>
#include <string>
#include <string_view>

namespace quorvel::platform {

// Starts the system's URL opener with the URL as its one argument (no shell) and returns without
// waiting for it: xdg-open, reaped in the background when it ends; on Windows rundll32 with
// "url.dll,FileProtocolHandler" before the URL. Success means only that the opener started.
// Failure: "The browser could not be opened".
std::expected<void, std::string> open_in_browser(std::string_view url);

}  // namespace quorvel::platform
