#pragma once
// Opening a page in the user's default web browser.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::platform {

// Starts the system's URL opener with the URL as its one argument (no shell) and returns without
// waiting for it: xdg-open, found by the program search and reaped in the background when it ends
// (the system folder plays no part there); on Windows rundll32.exe, started by its full path in
// `system_folder` (see system_folder.hpp), never searched for, with "url.dll,FileProtocolHandler"
// before the URL. Success means only that the opener started. Failure: "The browser could not be
// opened".
std::expected<void, std::string> open_in_browser(std::string_view url, const std::filesystem::path& system_folder);

}  // namespace quorvel::platform
