#pragma once
// The game-cache upload: the game's record caches and update cache packed into one cache bundle,
// read back by the strict bundle reader, encrypted and posted; the receipt must name exactly the
// bundle that was sent.

#include <expected>
#include <string>

#include "net/command_context.hpp"
#include "service/upload.hpp"

namespace quorvel::service {

// No size limit of its own: the bundle is bounded by the read limits of the cache files.
inline constexpr UploadDescription kCacheUpload{
    .endpoint = "/v1/caches",
    .size_limit = std::nullopt,
    .too_large = "",
    .failed = "Cache upload failed",
    .daily_limit = "You have sent the most cache uploads allowed for today. Try again tomorrow.",
    .receipt_too_large = "Cache receipt exceeds 8 KiB",
    .receipt_interrupted = "Cache receipt was interrupted",
    .receipt_invalid = "Cache receipt is invalid",
    .receipt_mismatch = "Cache receipt did not match what was sent",
    .receipt = {.review_state = true},
};

// A bundle that the bundle reader accepted, with the SHA-256 of its text.
struct CacheBundleText {
  std::string text;
  std::string digest;
};

// The game folder's caches as one bundle, read back before it is handed on. Messages: those of the
// game-root resolver, of load_game_caches and of decode_cache_bundle, unchanged.
std::expected<CacheBundleText, std::string> prepare_cache_bundle(const net::CommandContext& context);

// The command: the receipt pretty-printed (keys sorted, two-space indentation), or one message.
std::expected<std::string, std::string> upload_game_cache(const net::CommandContext& context);

// Passes a printed receipt through; any failure of the printer becomes
// "Cache receipt could not be displayed".
std::expected<std::string, std::string> cache_receipt_display_error(std::expected<std::string, std::string> printed);

}  // namespace quorvel::service
