#pragma once
// Bech32 (BIP 173) text form, as age writes its recipients.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::service {

struct Bech32Text {
  std::string hrp;                  // human-readable part, lower case
  std::vector<std::uint8_t> bytes;  // the data part regrouped into bytes
};

// Decodes a Bech32 text written all in lower or all in upper case; nullopt when it is not one
// (bad character, mixed case, no separator, wrong checksum, data that does not regroup into bytes).
std::optional<Bech32Text> bech32_decode(std::string_view text);

// The lower-case Bech32 text of `bytes` under `hrp` (a lower-case, printable ASCII text).
std::string bech32_encode(std::string_view hrp, std::span<const std::uint8_t> bytes);

}  // namespace quorvel::service
