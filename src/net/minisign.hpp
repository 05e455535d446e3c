#pragma once
// Checking a minisign signature with libsodium, as the updater needs it: only prehashed ("ED")
// signatures, made by the configured key (same key id), with the global signature over the
// trusted comment. Pure: no files, no network, no clock. Compiled into the fuzz targets as it is,
// so it depends on nothing but libsodium.
//
//   auto key = parse_public_key_setting(setting);          // Base64 of the .pub file
//   auto comment = verify_signature(bytes, sig_text, *key); // the trusted comment, or why not

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::net::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};  // "ED" prehashed, "Ed" legacy
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The longest signature text and public-key file taken at all.
inline constexpr std::size_t kMaxSignatureText = 4096;

// The two-line public-key file: "untrusted comment: ..." and the Base64 of "Ed", key id and key.
// A final line end is allowed; the message says what is wrong (for diagnostics only).
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);

// The updater's setting: the Base64 text of that two-line file.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64);

// The four-line signature text: untrusted comment, signature, trusted comment, global signature.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Verifies `message` against the signature text with `key` and gives the trusted comment. Refused:
// anything but a prehashed signature, another key id, a signature or global signature that does
// not verify.
std::expected<std::string, std::string> verify_signature(std::span<const std::uint8_t> message,
                                                         std::string_view signature_text, const PublicKey& key);

}  // namespace quorvel::net::minisign
