#pragma once
// Device sign-in and the sign-in check.
//
// The page drives one sign-in: `sign_in_start` obtains a user code and opens the service's connect
// page, the page then calls `sign_in_poll` with the device secret until the user has approved the
// code on the site, and the approved poll saves the upload key. `whoami` tells at start who is
// signed in and forgets a key that the service no longer accepts. Nothing is kept between calls
// but the `upload-key` file.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "net/command_context.hpp"

namespace quorvel::service {

// What the uploads and feedback answer when the service refuses the saved key (status 401). The key
// stays saved: the service may accept it again, so only the page forgets who is signed in.
inline constexpr std::string_view kRefusedKeyMessage = "This device is not signed in any more. Sign in again.";

// Rewrites the progress addon in its signed-out form (in the game root the context's environment
// gives) and records its folder. It reports nothing: no command may fail because of the in-game
// addon.
void write_signed_out_addon(const net::CommandContext& context);

// Nine bytes: four, a hyphen, four, each of the eight from 2-9 and A-Z without I and O.
bool is_device_user_code(std::string_view text);

// "Quorvel Uploader on {computer}" cut to its first 64 characters; "this PC" stands in for a
// computer name that is missing, empty or not UTF-8. The name is not trimmed.
std::string device_name(const std::optional<std::string>& computer);

// The outcome of writing the key file as the command reports it: the system's error becomes
// "The sign-in could not be saved".
std::expected<void, std::string> sign_in_save_error(const std::expected<void, std::error_code>& written);

// SignInStart as compact JSON text {code, device, device_secret, url}, or a message.
std::expected<std::string, std::string> sign_in_start(const net::CommandContext& context,
                                                      const std::optional<std::string>& computer);

// SignInPoll as compact JSON text: {"status":"pending"}, or {name, status:"approved"} once the key
// is saved; or a message.
std::expected<std::string, std::string> sign_in_poll(const net::CommandContext& context, std::string_view device_secret);

// The JSON text of the signed-in display name, "null" when no one is signed in; or a message.
std::expected<std::string, std::string> whoami(const net::CommandContext& context);

}  // namespace quorvel::service
