#pragma once
// The page's account commands that the dispatcher carries out itself: opening a page of the makers'
// site, signing this computer out, and encrypting a text to a given recipient.

#include <expected>
#include <string>
#include <string_view>

#include "net/command_context.hpp"

namespace quorvel::app {


// Opens "account" ("/account/") or "upload-help" ("/upload/") of the site in the browser. The site
// address is checked before the page name.
std::expected<void, std::string> open_page(const net::CommandContext& context, std::string_view page);

// Rewrites the progress addon signed out, then deletes `upload-key`; a key file that is already
// gone is success. The service is not told.
std::expected<void, std::string> sign_out(const net::CommandContext& context);

// The armoured age file of `plaintext` (at most 4 MiB in UTF-8 bytes) for one X25519 recipient.
std::expected<std::string, std::string> encrypt_to_site(std::string plaintext, std::string recipient);

}  // namespace quorvel::app
