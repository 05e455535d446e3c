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

}  // namespace quorvel::net
