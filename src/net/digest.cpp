#include "net/digest.hpp"

#include <openssl/evp.h>
#include <sodium.h>

namespace quorvel::net {

std::string sha256_hex(std::string_view bytes) {
  // OpenSSL's SHA-256 uses the processor's SHA instructions where there are any: several times
  // libsodium's portable code, which counts for combat-log chunks of 32 MiB.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  static const char nothing = 0;
  if (EVP_Digest(bytes.empty() ? &nothing : bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1 ||
      size != crypto_hash_sha256_BYTES) {
    // Only a broken library gets here; libsodium's digest is the same function.
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.empty() ? &nothing : bytes.data()),
                       bytes.size());
  }
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, crypto_hash_sha256_BYTES);
  return hex;
}

bool is_hex_digits(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace quorvel::net
