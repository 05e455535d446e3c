/*
 * Reads minisign public keys and signatures from text and checks a message against them with
 * libsodium. Text is split into lines, each Base64 line is decoded to a fixed size, and the bytes
 * are cut into fields by offset. Verification parses first, compares the algorithm and key id
 * next, then tests the signature over the message's hash and last the one over the trusted
 * comment. Failures come back as messages, and the comment is given out only after both tests
 * pass.
 */
#include "net/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace quorvel::net::minisign {

namespace {

// The prefixes end in a space, and the match is exact, so a line without that space is refused.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Serves twice: as the mark of a key in the public-key file, and as the legacy algorithm of a
// signature.
constexpr std::array<std::uint8_t, 2> kEd = {'E', 'd'};
constexpr std::array<std::uint8_t, 2> kPrehashed = {'E', 'D'};
constexpr std::size_t kPrehashBytes = crypto_generichash_blake2b_BYTES_MAX;  // 64: BLAKE2b-512

static_assert(crypto_sign_ed25519_PUBLICKEYBYTES == 32 && crypto_sign_ed25519_BYTES == 64);

// sodium_init gives 1 when the library is already up, hence the test for >= 0. The static runs it
// once, even when threads race here, and a failure is remembered for the rest of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The text's lines without their "\n" or "\r\n" ends. A text ending in a line end has no empty
// last line; nullopt when there are more lines than `most`.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t most) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Tested before the line is added, so with `most` 2 the text "a\nb\n" passes, while "a\nb\n\n"
    // has a third, empty line and is refused.
    if (lines.size() == most) return std::nullopt;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Strict standard Base64 of exactly N bytes: padded, no other characters, spare bits zero.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> base64_exact(std::string_view text) {
  // N bytes need exactly this many characters, so anything longer is refused before decoding.
  if (text.size() != (N + 2) / 3 * 4) return std::nullopt;
  // The character count does not fix the byte count: 88 characters can decode to 64, 65 or 66
  // bytes. Two spare bytes hold the longest case, and the length test then refuses it.
  std::array<std::uint8_t, N + 2> buffer{};
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without failing, so `end` must be
  // compared with the end of the text.
  if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != N) {
    return std::nullopt;
  }
  std::array<std::uint8_t, N> out{};
  std::copy_n(buffer.begin(), N, out.begin());
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Nothing checks the range: the caller keeps offset + N within `from`.
template <std::size_t N>
std::array<std::uint8_t, N> slice(const auto& from, std::size_t offset) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  if (file_text.size() > kMaxSignatureText) return std::unexpected("the public key is too long");
  auto lines = split_lines(file_text, 2);
  if (!lines || lines->size() != 2) return std::unexpected("the public key is not two lines");
  if (!starts_with((*lines)[0], kUntrustedPrefix)) return std::unexpected("the public key has no untrusted comment");
  auto raw = base64_exact<42>((*lines)[1]);
  if (!raw) return std::unexpected("the public key is not Base64 of 42 bytes");
  if (slice<2>(*raw, 0) != kEd) return std::unexpected("the public key is not an Ed25519 key");
  PublicKey key;
  // The 42 bytes are 2 of algorithm, 8 of key id (from 2) and 32 of key (from 10).
  key.key_id = slice<8>(*raw, 2);
  key.key = slice<32>(*raw, 10);
  return key;
}

std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64) {
  if (base64.size() > kMaxSignatureText) return std::unexpected("the public key setting is too long");
  // Room for every full group of four characters and a partial one: 8 characters get 9 bytes and
  // decode to at most 6. The resize below cuts the excess, which would otherwise reach the parser
  // as NUL bytes.
  std::string file(base64.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), base64.data(), base64.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64.data() + base64.size()) {
    return std::unexpected("the public key setting is not Base64");
  }
  file.resize(length);
  return parse_public_key(file);
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  if (text.size() > kMaxSignatureText) return std::unexpected("the signature is too long");
  auto lines = split_lines(text, 4);
  if (!lines || lines->size() != 4) return std::unexpected("the signature is not four lines");
  const auto& l = *lines;
  // Neither signature covers this comment, so only its prefix is tested and its text is dropped.
  if (!starts_with(l[0], kUntrustedPrefix)) return std::unexpected("the signature has no untrusted comment");
  auto raw = base64_exact<74>(l[1]);
  if (!raw) return std::unexpected("the signature is not Base64 of 74 bytes");
  if (!starts_with(l[2], kTrustedPrefix)) return std::unexpected("the signature has no trusted comment");
  auto global = base64_exact<64>(l[3]);
  if (!global) return std::unexpected("the global signature is not Base64 of 64 bytes");
  Signature signature;
  // 74 bytes: 2 of algorithm, 8 of key id, 64 of signature.
  signature.algorithm = slice<2>(*raw, 0);
  signature.key_id = slice<8>(*raw, 2);
  signature.signature = slice<64>(*raw, 10);
  signature.trusted_comment = std::string(l[2].substr(kTrustedPrefix.size()));
  signature.global_signature = *global;
  return signature;
}

std::expected<std::string, std::string> verify_signature(std::span<const std::uint8_t> message,
                                                         std::string_view signature_text, const PublicKey& key) {
  if (!sodium_ready()) return std::unexpected("libsodium could not start");
  auto signature = parse_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  // Legacy signatures sign the whole message directly; only the prehashed form is taken.
  if (signature->algorithm == kEd) return std::unexpected("the signature is in the legacy format");
  if (signature->algorithm != kPrehashed) return std::unexpected("the signature algorithm is unknown");
  if (signature->key_id != key.key_id) return std::unexpected("the signature is from another key");

  std::array<std::uint8_t, kPrehashBytes> prehash{};
  // The signature covers this unkeyed 64-byte hash, not the message itself.
  crypto_generichash(prehash.data(), prehash.size(), message.data(), message.size(), nullptr, 0);
  if (crypto_sign_verify_detached(signature->signature.data(), prehash.data(), prehash.size(), key.key.data()) != 0) {
    return std::unexpected("the signature does not verify");
  }

  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // so a comment moved over from another signature does not verify.
  std::vector<std::uint8_t> signed_comment(signature->signature.begin(), signature->signature.end());
  signed_comment.insert(signed_comment.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
  if (crypto_sign_verify_detached(signature->global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return std::unexpected("the global signature does not verify");
  }
  return std::move(signature->trusted_comment);
}

}  // namespace quorvel::net::minisign
