#include "collection/base64.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvel::collection {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each character of the standard alphabet; 0xFF for every other byte.
constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0xFF);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}();

// The same values already in their place within a group's 24 bits, one table for each of the four
// characters; a byte outside the alphabet sets bit 31 in every table.
constexpr std::array<std::array<std::uint32_t, 256>, 4> kPlaced = [] {
  std::array<std::array<std::uint32_t, 256>, 4> placed{};
  for (std::size_t position = 0; position < 4; ++position) {
    for (std::size_t c = 0; c < 256; ++c) {
      placed[position][c] = kValues[c] == 0xFF ? 0x80000000u : std::uint32_t{kValues[c]} << (18 - 6 * position);
    }
  }
  return placed;
}();

// The two characters of every 12-bit value.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t v = 0; v < pairs.size(); ++v) pairs[v] = {kAlphabet[v >> 6], kAlphabet[v & 0x3F]};
  return pairs;
}();

}  // namespace

// Table-driven and branch-light: a save holds up to 10,000 rows, a cache bundle tens of megabytes.
bool decode_base64_into(std::string_view text, ByteString& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  out.resize(text.size() / 4 * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* to = out.data();
  const std::size_t groups = text.size() / 4;
  std::uint32_t invalid = 0;
  for (std::size_t g = 0; g + 1 < groups; ++g, in += 4, to += 3) {
    const std::uint32_t v = kPlaced[0][in[0]] | kPlaced[1][in[1]] | kPlaced[2][in[2]] | kPlaced[3][in[3]];
    invalid |= v;
    to[0] = static_cast<std::uint8_t>(v >> 16);
    to[1] = static_cast<std::uint8_t>(v >> 8);
    to[2] = static_cast<std::uint8_t>(v);
  }
  if (invalid & 0x80000000u) return false;
  // The last group may end in "=" or "==".
  const std::size_t pad = in[3] == '=' ? (in[2] == '=' ? 2 : 1) : 0;
  const std::uint32_t a = kValues[in[0]], b = kValues[in[1]];
  const std::uint32_t c = pad == 2 ? 0 : kValues[in[2]];
  const std::uint32_t d = pad >= 1 ? 0 : kValues[in[3]];
  if ((a | b | c | d) & 0xC0u) return false;
  if (pad == 2 && (b & 0x0Fu) != 0) return false;
  if (pad == 1 && (c & 0x03u) != 0) return false;
  const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
  to[0] = static_cast<std::uint8_t>(v >> 16);
  if (pad < 2) to[1] = static_cast<std::uint8_t>(v >> 8);
  if (pad < 1) to[2] = static_cast<std::uint8_t>(v);
  out.resize(out.size() - pad);
  return true;
}

std::optional<ByteString> decode_base64(std::string_view text) {
  ByteString out;
  if (!decode_base64_into(text, out)) return std::nullopt;
  return out;
}

// Twelve bits at a time through a table of character pairs: the files of a cache bundle at their
// limits run to tens of megabytes, which libsodium's constant-time encoder takes a tenth of a second
// over. Nothing secret is encoded here.
std::string encode_base64(ByteView bytes) {
  if (bytes.empty()) return {};
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const std::uint8_t* in = bytes.data();
  char* to = out.data();
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, in += 3, to += 4) {
    const std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    std::memcpy(to, kPairs[v >> 12].data(), 2);
    std::memcpy(to + 2, kPairs[v & 0xFFFu].data(), 2);
  }
  if (left > 0) {
    const std::uint32_t v = std::uint32_t{in[0]} << 16 | (left == 2 ? std::uint32_t{in[1]} << 8 : 0);
    to[0] = kAlphabet[v >> 18];
    to[1] = kAlphabet[(v >> 12) & 0x3Fu];
    to[2] = left == 2 ? kAlphabet[(v >> 6) & 0x3Fu] : '=';
    to[3] = '=';
  }
  return out;
}

}  // namespace quorvel::collection
