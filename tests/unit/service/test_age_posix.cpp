// Encryption to an age recipient against the real `age` tool: it decrypts what we encrypt, of any
// size, with the armour's line rules.

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "collection/saved_table.hpp"
#include "service/age.hpp"
#include "service/bech32.hpp"
#include "support/age_tool.hpp"
#include "support/scratch.hpp"

namespace {

using namespace quorvel::service;
using quorvel::test::AgeIdentity;
using quorvel::test::TempFolder;

// The fixture's SetUp has initialised libsodium before a test body gets here. A size of 0 gives an
// empty string.
std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

// Each test gets a new key pair in its own temporary folder, which also serves as the working
// folder for decryption.
class AgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, as it is for later tests in
    // the same process; only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    identity_ = quorvel::test::make_age_identity(dir_.path());
  }

  // A failed ASSERT leaves only this helper, not the test that called it, so a caller adding steps
  // after it cannot rely on the round trip having succeeded.
  void expect_round_trip(const std::string& plaintext) {
    auto armoured = encrypt_to_recipient(plaintext, identity_.recipient);
    ASSERT_TRUE(armoured) << armoured.error();
    auto decrypted = quorvel::test::age_decrypt(identity_, *armoured, dir_.path());
    ASSERT_TRUE(decrypted) << decrypted.error();
    EXPECT_EQ(decrypted->size(), plaintext.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, which can be 20
    // MiB of random bytes; the size check above gives the readable hint.
    EXPECT_TRUE(*decrypted == plaintext);
  }

  TempFolder dir_;
  AgeIdentity identity_;
};

class AgeRoundTrip : public AgeTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AgeRoundTrip, RealAgeDecryptsToTheSameBytes) { expect_round_trip(random_bytes(GetParam())); }

// The sizes sit on both sides of the 64 KiB chunk edge: 65536 bytes fill one chunk, and 65537 need
// a second chunk holding a single byte.
INSTANTIATE_TEST_SUITE_P(Sizes, AgeRoundTrip,
                         ::testing::Values(0, 1, 65535, 65536, 65537, 2 * 65536, 4 * 1024 * 1024,
                                           20 * 1024 * 1024));

TEST_F(AgeTest, ArmourFollowsTheLineRules) {
  for (std::size_t size : std::vector<std::size_t>{0, 1, 2, 3, 47, 48, 100, 1000, 65536, 200000}) {
    SCOPED_TRACE("plaintext of " + std::to_string(size) + " bytes");
    auto armoured = encrypt_to_recipient(random_bytes(size), identity_.recipient);
    ASSERT_TRUE(armoured);
    const std::string& text = *armoured;
    const std::string begin = "-----BEGIN AGE ENCRYPTED FILE-----\n";
    const std::string end = "-----END AGE ENCRYPTED FILE-----\n";
    ASSERT_EQ(text.rfind(begin, 0), 0u);
    // Without this check, text shorter than the two marker lines together would make the unsigned
    // subtraction for the body wrap round.
    ASSERT_GE(text.size(), begin.size() + end.size());
    ASSERT_EQ(text.substr(text.size() - end.size()), end);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    for (char c : text) ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80);

    std::string body = text.substr(begin.size(), text.size() - begin.size() - end.size());
    std::vector<std::string> lines;
    // Every line of the body, the last included, must end in a line feed; a tail without one stops
    // the test here.
    for (std::size_t at = 0; at < body.size();) {
      std::size_t lf = body.find('\n', at);
      ASSERT_NE(lf, std::string::npos);
      lines.push_back(body.substr(at, lf - at));
      at = lf + 1;
    }
    ASSERT_FALSE(lines.empty());
    std::string base64;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Only the last line may be short, and it may not be empty, so a body that ends on a full 64
      // characters has no blank line after it.
      if (i + 1 < lines.size()) {
        EXPECT_EQ(lines[i].size(), 64u);
      } else {
        EXPECT_GT(lines[i].size(), 0u);
        EXPECT_LE(lines[i].size(), 64u);
      }
      base64 += lines[i];
    }
    // Base64 decodes to fewer bytes than it has characters, so this buffer is large enough and is
    // cut to the real size afterwards. With no characters to ignore and no end pointer, the
    // decoder fails on any stray character or unread remainder, and this variant also demands the
    // padding.
    std::string binary(base64.size(), '\0');
    std::size_t binary_size = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(binary.data()), binary.size(), base64.data(),
                                base64.size(), nullptr, &binary_size, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    binary.resize(binary_size);
    EXPECT_EQ(binary.rfind("age-encryption.org/v1\n-> X25519 ", 0), 0u);
    // Header, 16-byte nonce, and one 16-byte tag per 64 KiB chunk (at least one).
    std::size_t header = binary.find("\n---");
    ASSERT_NE(header, std::string::npos);
    // The search starts behind the "\n---" just found, so it stops at the line feed that closes
    // the header's last line; the payload begins one byte later.
    std::size_t header_end = binary.find('\n', header + 4) + 1;
    // The division rounds up: 200000 bytes give 265535 / 65536 = 4 chunks and so 64 bytes of tags,
    // while 65536 bytes give exactly 1. Empty input would give 0 and is set to 1 by hand.
    std::size_t chunks = size == 0 ? 1 : (size + 65535) / 65536;
    EXPECT_EQ(binary.size(), header_end + 16 + size + 16 * chunks);
  }
}

// Equal output would mean that the key material or nonce was being reused between calls.
TEST_F(AgeTest, TwoEncryptionsOfTheSameTextDiffer) {
  std::string plaintext = "QuorvelDB = {}";
  auto first = encrypt_to_recipient(plaintext, identity_.recipient);
  auto second = encrypt_to_recipient(plaintext, identity_.recipient);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

TEST_F(AgeTest, RecipientInUpperCaseIsTheSameKey) {
  std::string upper;
  // Digits pass through unchanged; every letter must change, since Bech32 refuses text of mixed
  // case.
  for (char c : identity_.recipient) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  auto armoured = encrypt_to_recipient("upper", upper);
  ASSERT_TRUE(armoured) << armoured.error();
  EXPECT_EQ(quorvel::test::age_decrypt(identity_, *armoured, dir_.path()).value_or(""), "upper");
}

TEST_F(AgeTest, RecipientKeyMatchesTheIdentityOfAgeKeygen) {
  // Decoding the secret key independently of the recipient and deriving its public key must give
  // the key that parse_age_recipient reads from the recipient text.
  std::string identity_text = quorvel::test::read_file(identity_.identity_file);
  auto at = identity_text.find("AGE-SECRET-KEY-1");
  ASSERT_NE(at, std::string::npos);
  // The key runs to the end of its line; if the file ends without a line feed, substr stops at the
  // end of the text.
  auto secret = bech32_decode(identity_text.substr(at, identity_text.find('\n', at) - at));
  ASSERT_TRUE(secret);
  // The file holds the prefix in upper case, so this also shows that bech32_decode returns it in
  // lower case.
  EXPECT_EQ(secret->hrp, "age-secret-key-");
  ASSERT_EQ(secret->bytes.size(), 32u);
  std::array<std::uint8_t, 32> derived;
  crypto_scalarmult_base(derived.data(), secret->bytes.data());
  auto parsed = parse_age_recipient(identity_.recipient);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, derived);
}

TEST_F(AgeTest, CollectorSaveLimitIsFourMiB) {
  // The limit is inclusive: exactly kMaxSaveBytes is accepted, and one byte more is refused.
  std::string at_limit = random_bytes(quorvel::collection::kMaxSaveBytes);
  auto accepted = encrypt_collector_save(at_limit, identity_.recipient);
  ASSERT_TRUE(accepted) << accepted.error();
  // A failed decryption becomes an empty string here, which cannot equal the plaintext, so it
  // fails the check.
  EXPECT_TRUE(quorvel::test::age_decrypt(identity_, *accepted, dir_.path()).value_or("") == at_limit);

  std::string over = random_bytes(quorvel::collection::kMaxSaveBytes + 1);
  EXPECT_EQ(encrypt_collector_save(over, identity_.recipient).error(), "Collector save exceeds 4 MiB");
  // Bundles and raw encryption take larger inputs.
  auto bundle = encrypt_cache_bundle(over, identity_.recipient);
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_TRUE(quorvel::test::age_decrypt(identity_, *bundle, dir_.path()).value_or("") == over);
  EXPECT_TRUE(encrypt_to_recipient(over, identity_.recipient));
}

}  // namespace
