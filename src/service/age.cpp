/*
 * Turns a plaintext into an armoured age file for one X25519 recipient. encrypt_to_recipient
 * carries the whole path: it parses the recipient, agrees on a shared secret, wraps a random file
 * key under it, authenticates the header with that file key, and seals the plaintext chunk by
 * chunk. Header, payload nonce and sealed chunks then pass, in that order, through one
 * ArmourWriter into a buffer whose length was computed beforehand. The size functions and the
 * writer must therefore agree to the character, and a change to one needs the same change to the
 * other.
 */
#include "service/age.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "collection/saved_table.hpp"
#include "platform/memory.hpp"
#include "service/bech32.hpp"

namespace quorvel::service {

namespace {

using Key = std::array<std::uint8_t, 32>;

constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr std::size_t kFileKeySize = 16;
constexpr std::size_t kNonceSize = 16;
constexpr std::string_view kBegin = "-----BEGIN AGE ENCRYPTED FILE-----\n";
constexpr std::string_view kEnd = "-----END AGE ENCRYPTED FILE-----\n";
// Bytes of the binary file per armour line (64 Base64 characters).
constexpr std::size_t kLineBytes = 48;
// Outputs from this size on are worth backing with huge pages.
constexpr std::size_t kLargeOutput = 8 * 1024 * 1024;

// sodium_init returns 0 on the first start, 1 when already started and -1 on failure, hence the
// test for >= 0. The static runs it once, and a failure is remembered for the rest of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

Key hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  // libsodium wants real pointers even for empty inputs (the empty salt of the header key).
  static const std::uint8_t nothing = 0;
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.empty() ? &nothing : key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, message.empty() ? &nothing : message.data(), message.size());
  Key out;
  crypto_auth_hmacsha256_final(&state, out.data());
  sodium_memzero(&state, sizeof state);
  return out;
}

// HKDF-SHA-256 with 32 bytes of output (one expand block).
Key hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt, std::string_view info) {
  // Extract step: the salt is the HMAC key and the input keying material is the message, not the
  // other way round.
  Key prk = hmac_sha256(salt, ikm);
  std::vector<std::uint8_t> block(bytes_of(info), bytes_of(info) + info.size());
  // HKDF numbers its expand blocks from 1. SHA-256 gives 32 bytes a block, so this first block is
  // the whole output and no loop is needed.
  block.push_back(1);
  Key okm = hmac_sha256(prk, block);
  sodium_memzero(prk.data(), prk.size());
  return okm;
}

std::string base64_unpadded(std::span<const std::uint8_t> bytes) {
  // The encoded length counts the terminating NUL: 32 bytes give 43 characters, so 44 are reserved
  // and the last is dropped below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.pop_back();  // the terminating NUL
  return out;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the armour of a binary stream into a buffer sized for it in advance: 48 bytes -> 64
// characters and a LF per line. The ciphertext is public, so a plain table encoder is fine here.
class ArmourWriter {
 public:
  explicit ArmourWriter(char* out) : out_(out) { put(kBegin); }

  // Accepts pieces of any size; between calls carry_ holds the 0 to 47 bytes that do not yet fill
  // a line. After a 200-byte piece, four lines are out and 8 bytes wait; a 16-byte piece then only
  // raises the carry to 24.
  void write(const std::uint8_t* data, std::size_t size) {
    if (carry_size_ > 0) {
      std::size_t take = std::min(size, kLineBytes - carry_size_);
      std::memcpy(carry_ + carry_size_, data, take);
      carry_size_ += take;
      data += take;
      size -= take;
      if (carry_size_ < kLineBytes) return;
      line(carry_);
      carry_size_ = 0;
    }
    // Whole lines are encoded straight from the caller's data, without a copy through carry_.
    while (size >= kLineBytes) {
      line(data);
      data += kLineBytes;
      size -= kLineBytes;
    }
    // The carry is empty at this point, so the remainder (under 48 bytes) goes to its start.
    std::memcpy(carry_, data, size);
    carry_size_ = size;
  }

  // Writes the last line and the END marker; gives the number of characters written in all.
  std::size_t finish() {
    // With nothing carried, the last full line has already ended with its LF, and no empty line
    // may be added. With 20 bytes carried, 18 make six groups (24 characters) and the other 2 make
    // three characters and one '='.
    if (carry_size_ > 0) {
      std::size_t full = carry_size_ / 3 * 3;
      encode(carry_, full / 3, out_ + written_);
      written_ += full / 3 * 4;
      std::size_t rest = carry_size_ - full;
      if (rest > 0) {
        std::uint32_t v = std::uint32_t{carry_[full]} << 16;
        if (rest == 2) v |= std::uint32_t{carry_[full + 1]} << 8;
        char* tail = out_ + written_;
        tail[0] = kBase64[v >> 18];
        tail[1] = kBase64[v >> 12 & 63];
        tail[2] = rest == 2 ? kBase64[v >> 6 & 63] : '=';
        tail[3] = '=';
        written_ += 4;
      }
      out_[written_++] = '\n';
    }
    put(kEnd);
    return written_;
  }

 private:
  // Packs three bytes into 24 bits and cuts them into four 6-bit table indexes, highest first: 4D
  // 61 6E becomes "TWFu". The shift binds tighter than the mask.
  static void encode(const std::uint8_t* in, std::size_t groups, char* out) {
    for (std::size_t g = 0; g < groups; ++g, in += 3, out += 4) {
      std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
      out[0] = kBase64[v >> 18];
      out[1] = kBase64[v >> 12 & 63];
      out[2] = kBase64[v >> 6 & 63];
      out[3] = kBase64[v & 63];
    }
  }

  // Needs 48 readable bytes and writes 65 characters. Neither this nor put checks for room; the
  // buffer must have the length armoured_size gives.
  void line(const std::uint8_t* in) {
    encode(in, kLineBytes / 3, out_ + written_);
    out_[written_ + 64] = '\n';
    written_ += 65;
  }

  void put(std::string_view text) {
    std::memcpy(out_ + written_, text.data(), text.size());
    written_ += text.size();
  }

  char* out_;
  std::size_t written_ = 0;
  std::uint8_t carry_[kLineBytes]{};
  std::size_t carry_size_ = 0;
};

// An empty plaintext still gets one chunk, which consists of its tag alone, so there is a chunk to
// carry the last-chunk flag. 65536 bytes make one chunk and 65537 make two; an exact multiple gets
// no empty chunk at the end.
std::size_t chunk_count(std::size_t plaintext_size) {
  return plaintext_size == 0 ? 1 : (plaintext_size + kChunkSize - 1) / kChunkSize;
}

// Counts padded Base64 characters plus one LF per started line of 64. For 100 bytes that is 136
// characters and 3 LFs, matching the writer's two full lines of 65 and a last one of 9.
std::size_t armoured_size(std::size_t binary_size) {
  std::size_t characters = (binary_size + 2) / 3 * 4;
  return kBegin.size() + characters + (characters + 63) / 64 + kEnd.size();
}

}  // namespace

std::expected<Key, std::string> parse_age_recipient(std::string_view recipient) {
  auto decoded = bech32_decode(recipient);
  if (!decoded) return std::unexpected("invalid Bech32 encoding");
  // The decoder folds to lower case, so a recipient written all in capitals passes this test too.
  if (decoded->hrp != "age") return std::unexpected("incorrect HRP");
  if (decoded->bytes.size() != 32) return std::unexpected("incorrect pubkey length");
  Key key;
  std::memcpy(key.data(), decoded->bytes.data(), key.size());
  return key;
}

std::expected<std::string, std::string> encrypt_to_recipient(std::string_view plaintext, std::string_view recipient) {
  auto recipient_key = parse_age_recipient(recipient);
  if (!recipient_key) return std::unexpected("bad key: " + recipient_key.error());
  // This must come before the first random bytes and key operations below, which rely on an
  // initialised library.
  if (!sodium_ready()) return std::unexpected("the cryptography library could not start");

  std::array<std::uint8_t, kFileKeySize> file_key;
  Key ephemeral_secret;
  Key ephemeral_share;
  Key shared_secret;
  randombytes_buf(file_key.data(), file_key.size());
  randombytes_buf(ephemeral_secret.data(), ephemeral_secret.size());
  crypto_scalarmult_base(ephemeral_share.data(), ephemeral_secret.data());
  // crypto_scalarmult reports failure when the shared secret comes out all zero, as a low-order
  // point makes it. The outcome is stored first so that the ephemeral secret is wiped on both
  // paths.
  bool agreed = crypto_scalarmult(shared_secret.data(), ephemeral_secret.data(), recipient_key->data()) == 0;
  sodium_memzero(ephemeral_secret.data(), ephemeral_secret.size());
  if (!agreed) return std::unexpected("x25519: the recipient is a low-order point");

  // The recipient stanza: the ephemeral share and the file key wrapped under the shared secret.
  std::array<std::uint8_t, 64> salt;
  // The order, share first and recipient key second, is part of the key derivation; a reader that
  // rebuilds the salt otherwise gets a different wrap key.
  std::memcpy(salt.data(), ephemeral_share.data(), 32);
  std::memcpy(salt.data() + 32, recipient_key->data(), 32);
  Key wrap_key = hkdf_sha256(shared_secret, salt, "age-encryption.org/v1/X25519");
  sodium_memzero(shared_secret.data(), shared_secret.size());
  std::array<std::uint8_t, kFileKeySize + kTagSize> wrapped;
  // A constant nonce is possible because each wrap key comes from a fresh ephemeral secret and
  // seals this one message.
  const std::array<std::uint8_t, 12> zero_nonce{};
  crypto_aead_chacha20poly1305_ietf_encrypt(wrapped.data(), nullptr, file_key.data(), file_key.size(), nullptr, 0,
                                            nullptr, zero_nonce.data(), wrap_key.data());
  sodium_memzero(wrap_key.data(), wrap_key.size());

  // The wrapped key encodes to 43 characters: one body line, shorter than 64, ends the stanza.
  // Built by appending: GCC 12 misreads `"text" + std::string` as an overlapping copy when
  // optimising (-Werror=restrict in a Release build).
  std::string header = "age-encryption.org/v1\n-> X25519 ";
  header.append(base64_unpadded(ephemeral_share)).append("\n").append(base64_unpadded(wrapped)).append("\n---");
  Key mac_key = hkdf_sha256(file_key, {}, "header");
  // The MAC covers the header up to and including "---". The space, the MAC text and the LF are
  // appended afterwards and stay outside it.
  Key mac = hmac_sha256(mac_key, std::span(bytes_of(header), header.size()));
  sodium_memzero(mac_key.data(), mac_key.size());
  header.append(" ").append(base64_unpadded(mac)).append("\n");

  std::array<std::uint8_t, kNonceSize> payload_nonce;
  randombytes_buf(payload_nonce.data(), payload_nonce.size());
  // The payload nonce is the HKDF salt here, not a cipher nonce. It is written in clear ahead of
  // the chunks because the reader needs it to derive the same key.
  Key payload_key = hkdf_sha256(file_key, payload_nonce, "payload");
  sodium_memzero(file_key.data(), file_key.size());

  std::size_t chunks = chunk_count(plaintext.size());
  // Each chunk grows by its tag: 150000 bytes of plaintext make 3 chunks and so add 48 bytes.
  std::size_t binary_size = header.size() + kNonceSize + plaintext.size() + chunks * kTagSize;
  std::size_t armoured = armoured_size(binary_size);
  std::string out;
  // Every byte of the buffer is written below, so it is not zero-filled first.
  out.resize_and_overwrite(armoured, [&](char* buffer, std::size_t size) {
    if (size >= kLargeOutput) platform::advise_huge_pages(buffer, size);
    ArmourWriter armour(buffer);
    armour.write(bytes_of(header), header.size());
    armour.write(payload_nonce.data(), payload_nonce.size());

    // STREAM: each 64 KiB chunk sealed under an 11-byte big-endian counter and a last-chunk flag.
    std::vector<std::uint8_t> sealed(kChunkSize + kTagSize);
    std::array<std::uint8_t, 12> nonce{};
    for (std::size_t index = 0; index < chunks; ++index) {
      std::size_t offset = index * kChunkSize;
      // Only the last chunk can be shorter: 150000 bytes are cut into 65536, 65536 and 18928. For
      // an empty plaintext the length is 0.
      std::size_t length = std::min(kChunkSize, plaintext.size() - offset);
      std::uint64_t counter = index;
      // The 64-bit counter fills bytes 10 down to 3, and bytes 0 to 2 stay zero. Index 258 puts 1
      // in byte 9 and 2 in byte 10.
      for (int i = 10; i >= 3; --i, counter >>= 8) nonce[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter);
      // The flag marks the final chunk, so a file cut off at a chunk boundary does not decrypt as
      // a complete one.
      nonce[11] = index + 1 == chunks ? 1 : 0;
      unsigned long long sealed_size = 0;
      crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealed_size, bytes_of(plaintext) + offset, length,
                                                nullptr, 0, nullptr, nonce.data(), payload_key.data());
      armour.write(sealed.data(), static_cast<std::size_t>(sealed_size));
    }
    return armour.finish();
  });
  sodium_memzero(payload_key.data(), payload_key.size());
  // The string took the length that finish returned; a difference means the size arithmetic and
  // the writer disagree.
  if (out.size() != armoured) return std::unexpected("the armour has an unexpected length");
  return out;
}

std::expected<std::string, std::string> encrypt_collector_save(std::string plaintext, std::string recipient) {
  // A save of exactly the limit passes. The size is tested before the recipient, so an oversized
  // save with a bad key reports the size.
  if (plaintext.size() > collection::kMaxSaveBytes) return std::unexpected(std::string(kCollectorSaveTooLarge));
  return encrypt_to_recipient(plaintext, recipient);
}

std::expected<std::string, std::string> encrypt_cache_bundle(std::string bundle, std::string recipient) {
  return encrypt_to_recipient(bundle, recipient);
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the CR is skipped; the next round copies the LF. Output is not scanned again, so CR CR
    // LF becomes CR LF. The bound keeps a CR at the very end.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace quorvel::service
