#pragma once
// Pseudonyms of the units in a combat log. A unit's pseudonym is a digest of the per-user key and
// its GUID: the same unit gets the same pseudonym in every log sent under one upload key, and in
// general another under another key. The per-user key never leaves the computer.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sodium.h>

#include "collection/combat_log.hpp"

namespace quorvel::service {

// SHA-256 of the salt setting directly followed by the upload key, as 64 lower-case hexadecimal
// digits.
std::string combat_log_user_key(std::string_view upload_key);

// The first 12 lower-case hexadecimal digits of the SHA-256 of "{user_key}|{guid}".
std::string pseudonymise_guid(std::string_view user_key, std::string_view guid);

// A GUID that comes back is given the pseudonym it got before without a new digest; after this
// many different GUIDs the memory is emptied and starts over. Real GUIDs are a few dozen bytes; a
// longer field is never remembered, so that a log made of huge fields cannot fill memory.
inline constexpr std::size_t kRememberedPseudonyms = std::size_t{1} << 16;
inline constexpr std::size_t kRememberedGuidBytes = 128;

// pseudonymise_guid bound to one per-user key, for the lines of one log. It gives exactly what
// pseudonymise_guid gives; the digest of the key's part is taken once, and the GUIDs of the
// player and the units fought, which come back line after line, are looked up.
class GuidPseudonyms {
 public:
  explicit GuidPseudonyms(std::string_view user_key);

  std::string operator()(std::string_view guid);

 private:
  std::string compute(std::string_view guid) const;

  crypto_hash_sha256_state after_key_{};
  std::unordered_map<std::string, std::string, collection::TransparentStringHash, std::equal_to<>> known_;
};

}  // namespace quorvel::service
