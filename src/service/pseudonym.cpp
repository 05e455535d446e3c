/*
 * Turns unit GUIDs into short digests that depend on a key derived from the upload key.
 * `pseudonymise_guid` hashes the joined text in one go; `GuidPseudonyms` hashes the key part once,
 * continues from a copy for each GUID and remembers the results.
 */
#include "service/pseudonym.hpp"

#include "net/digest.hpp"
#include "net/settings.hpp"

namespace quorvel::service {

namespace {

constexpr std::size_t kPseudonymDigits = 12;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::string combat_log_user_key(std::string_view upload_key) {
  std::string salted(net::kPseudonymSalt);
  salted.append(upload_key);
  return net::sha256_hex(salted);
}

std::string pseudonymise_guid(std::string_view user_key, std::string_view guid) {
  std::string joined(user_key);
  joined.push_back('|');
  joined.append(guid);
  return net::sha256_hex(joined).substr(0, kPseudonymDigits);
}

GuidPseudonyms::GuidPseudonyms(std::string_view user_key) {
  crypto_hash_sha256_init(&after_key_);
  crypto_hash_sha256_update(&after_key_, bytes_of(user_key), user_key.size());
  // The separator belongs to the shared prefix; without it the digests would differ from those of
  // `pseudonymise_guid`.
  crypto_hash_sha256_update(&after_key_, bytes_of("|"), 1);
}

std::string GuidPseudonyms::compute(std::string_view guid) const {
  // Finishing a hash uses up its state, so each GUID works on a copy and `after_key_` stays ready
  // for the next.
  crypto_hash_sha256_state state = after_key_;
  if (!guid.empty()) crypto_hash_sha256_update(&state, bytes_of(guid), guid.size());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[kPseudonymDigits + 1];
  // Six digest bytes give 12 digits, and `hex` has a 13th place for the terminating zero that
  // sodium writes.
  sodium_bin2hex(hex, sizeof hex, digest, kPseudonymDigits / 2);
  return std::string(hex, kPseudonymDigits);
}

std::string GuidPseudonyms::operator()(std::string_view guid) {
  if (guid.size() > kRememberedGuidBytes) return compute(guid);
  if (auto found = known_.find(guid); found != known_.end()) return found->second;
  // Emptying the map costs only repeated hashing: a forgotten GUID gets the same pseudonym again.
  if (known_.size() >= kRememberedPseudonyms) known_.clear();
  return known_.emplace(guid, compute(guid)).first->second;
}

}  // namespace quorvel::service
