/*
 * Converts between bytes and Bech32 text, where each character carries five bits and six checksum
 * characters end the text. Both directions run the expanded prefix and the data values through
 * polymod: decoding expects 1 as the result, and encoding picks the checksum that produces it. The
 * regrouping between 8-bit and 5-bit units uses an accumulator in each direction.
 */
#include "service/bech32.hpp"

#include <array>

#include "collection/ascii.hpp"

namespace quorvel::service {

namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Keeps a 30-bit remainder. The five bits shifted out at the top each select one generator
// constant to fold back in.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
  constexpr std::array<std::uint32_t, 5> kGenerator = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t checksum = 1;
  for (std::uint8_t value : values) {
    std::uint32_t top = checksum >> 25;
    checksum = (checksum & 0x1ffffff) << 5 ^ value;
    for (std::size_t i = 0; i < kGenerator.size(); ++i) {
      if ((top >> i) & 1) checksum ^= kGenerator[i];
    }
  }
  return checksum;
}

// High bits of each character, a zero, then the low five bits: "age" gives 3 3 3 0 1 7 5.
std::vector<std::uint8_t> expand_hrp(std::string_view hrp) {
  std::vector<std::uint8_t> values;
  values.reserve(hrp.size() * 2 + 1);
  for (char c : hrp) values.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
  values.push_back(0);
  for (char c : hrp) values.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 31));
  return values;
}

}  // namespace

std::optional<Bech32Text> bech32_decode(std::string_view text) {
  bool lower = false;
  bool upper = false;
  std::string folded;
  folded.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126) return std::nullopt;
    if (c >= 'a' && c <= 'z') lower = true;
    if (c >= 'A' && c <= 'Z') upper = true;
    folded.push_back(collection::ascii_lower(c));
  }
  if (lower && upper) return std::nullopt;

  // The character set has no '1', so the last one is the separator even if the prefix contains
  // others. At least the six checksum characters must follow.
  std::size_t separator = folded.rfind('1');
  if (separator == std::string::npos || separator == 0 || folded.size() - separator - 1 < 6) return std::nullopt;

  Bech32Text result;
  result.hrp = folded.substr(0, separator);
  std::vector<std::uint8_t> values = expand_hrp(result.hrp);
  std::size_t data_start = values.size();
  for (char c : std::string_view(folded).substr(separator + 1)) {
    std::size_t index = kCharset.find(c);
    if (index == std::string_view::npos) return std::nullopt;
    values.push_back(static_cast<std::uint8_t>(index));
  }
  if (polymod(values) != 1) return std::nullopt;

  // Regroup the 5-bit values (checksum left out) into bytes; the padding must be short and zero.
  std::uint32_t accumulator = 0;
  unsigned bits = 0;
  for (std::size_t i = data_start; i + 6 < values.size(); ++i) {
    // At most 7 bits are pending when 5 arrive, so 12 bits are enough to keep.
    accumulator = (accumulator << 5 | values[i]) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      result.bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
    }
  }
  // 32 bytes take 52 values, or 260 bits, leaving 4 padding bits. Five or more would be a
  // superfluous character.
  if (bits >= 5 || (accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
  return result;
}

std::string bech32_encode(std::string_view hrp, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> data;
  std::uint32_t accumulator = 0;
  unsigned bits = 0;
  for (std::uint8_t byte : bytes) {
    accumulator = (accumulator << 8 | byte) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      data.push_back(static_cast<std::uint8_t>(accumulator >> bits & 31));
    }
  }
  // Left-over bits move to the top of a last value, padded with zeros: a single byte leaves 3
  // bits, shifted by 2.
  if (bits > 0) data.push_back(static_cast<std::uint8_t>(accumulator << (5 - bits) & 31));

  std::vector<std::uint8_t> values = expand_hrp(hrp);
  values.insert(values.end(), data.begin(), data.end());
  // Six zeros hold the checksum's place while it is computed.
  values.insert(values.end(), 6, 0);
  std::uint32_t checksum = polymod(values) ^ 1;

  std::string text(hrp);
  text.push_back('1');
  for (std::uint8_t value : data) text.push_back(kCharset[value]);
  for (int i = 0; i < 6; ++i) text.push_back(kCharset[checksum >> (5 * (5 - i)) & 31]);
  return text;
}

}  // namespace quorvel::service
