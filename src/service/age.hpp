#pragma once
// Upload encryption: the age v1 format with one X25519 recipient, ASCII-armoured, LF line ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvel::service {

// The refusal of a collector save over collection::kMaxSaveBytes (4 MiB), here and in its upload.
inline constexpr std::string_view kCollectorSaveTooLarge = "Collector save exceeds 4 MiB";

// The 32-byte public key of an age X25519 recipient text, or the parser's reason:
// "invalid Bech32 encoding", "incorrect HRP" or "incorrect pubkey length".
std::expected<std::array<std::uint8_t, 32>, std::string> parse_age_recipient(std::string_view recipient);

// The armoured age file of `plaintext` for `recipient`, or "bad key: {reason}". Fresh file key,
// ephemeral key and nonce for every call.
std::expected<std::string, std::string> encrypt_to_recipient(std::string_view plaintext, std::string_view recipient);

// encrypt_to_recipient for a collector save; over 4 MiB gives "Collector save exceeds 4 MiB".
std::expected<std::string, std::string> encrypt_collector_save(std::string plaintext, std::string recipient);

// encrypt_to_recipient for a cache bundle, without a size limit.
std::expected<std::string, std::string> encrypt_cache_bundle(std::string bundle, std::string recipient);

// Every CR LF pair becomes LF, scanning from the start; lone CRs and LFs stay.
std::string crlf_to_lf(std::string_view text);

}  // namespace quorvel::service
