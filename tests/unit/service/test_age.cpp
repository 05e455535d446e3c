#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "collection/lib.hpp"
#include "service/age.hpp"
#include "service/bech32.hpp"
#include "support/age_tool.hpp"
#include "support/scratch.hpp"

namespace {

using namespace quorvel::service;
using quorvel::test::AgeIdentity;
using quorvel::test::TempFolder;

std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

class AgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    identity_ = quorvel::test::make_age_identity(dir_.path());
  }

  void expect_round_trip(const std::string& plaintext) {
    auto armoured = encrypt_to_recipient(plaintext, identity_.recipient);
    ASSERT_TRUE(armoured) << armoured.error();
    auto decrypted = quorvel::test::age_decrypt(identity_, *armoured, dir_.path());
    ASSERT_TRUE(decrypted) << decrypted.error();
    EXPECT_EQ(decrypted->size(), plaintext.size());
    EXPECT_TRUE(*decrypted == plaintext);
  }

  TempFolder dir_;
  AgeIdentity identity_;
};

class AgeRoundTrip : public AgeTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AgeRoundTrip, RealAgeDecryptsToTheSameBytes) { expect_round_trip(random_bytes(GetParam())); }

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
    ASSERT_GE(text.size(), begin.size() + end.size());
    ASSERT_EQ(text.substr(text.size() - end.size()), end);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    for (char c : text) ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80);

    std::string body = text.substr(begin.size(), text.size() - begin.size() - end.size());
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < body.size();) {
      std::size_t lf = body.find('\n', at);
      ASSERT_NE(lf, std::string::npos);
      lines.push_back(body.substr(at, lf - at));
      at = lf + 1;
    }
    ASSERT_FALSE(lines.empty());
    std::string base64;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i + 1 < lines.size()) {
        EXPECT_EQ(lines[i].size(), 64u);
      } else {
        EXPECT_GT(lines[i].size(), 0u);
        EXPECT_LE(lines[i].size(), 64u);
      }
      base64 += lines[i];
    }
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
    std::size_t header_end = binary.find('\n', header + 4) + 1;
    std::size_t chunks = size == 0 ? 1 : (size + 65535) / 65536;
    EXPECT_EQ(binary.size(), header_end + 16 + size + 16 * chunks);
  }
}

TEST_F(AgeTest, TwoEncryptionsOfTheSameTextDiffer) {
  std::string plaintext = "QuorvelDB = {}";
  auto first = encrypt_to_recipient(plaintext, identity_.recipient);
  auto second = encrypt_to_recipient(plaintext, identity_.recipient);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

TEST_F(AgeTest, RecipientInUpperCaseIsTheSameKey) {
  std::string upper;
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
  auto secret = bech32_decode(identity_text.substr(at, identity_text.find('\n', at) - at));
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->hrp, "age-secret-key-");
  ASSERT_EQ(secret->bytes.size(), 32u);
  std::array<std::uint8_t, 32> derived;
  crypto_scalarmult_base(derived.data(), secret->bytes.data());
  auto parsed = parse_age_recipient(identity_.recipient);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, derived);
}

TEST_F(AgeTest, CollectorSaveLimitIsFourMiB) {
  std::string at_limit = random_bytes(quorvel::collection::kMaxSaveBytes);
  auto accepted = encrypt_collector_save(at_limit, identity_.recipient);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_TRUE(quorvel::test::age_decrypt(identity_, *accepted, dir_.path()).value_or("") == at_limit);

  std::string over = random_bytes(quorvel::collection::kMaxSaveBytes + 1);
  EXPECT_EQ(encrypt_collector_save(over, identity_.recipient).error(), "Collector save exceeds 4 MiB");
  // Bundles and raw encryption take larger inputs.
  auto bundle = encrypt_cache_bundle(over, identity_.recipient);
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_TRUE(quorvel::test::age_decrypt(identity_, *bundle, dir_.path()).value_or("") == over);
  EXPECT_TRUE(encrypt_to_recipient(over, identity_.recipient));
}

struct BadKey {
  const char* name;
  std::string recipient;
  std::string message;
};

void PrintTo(const BadKey& c, std::ostream* os) { *os << c.name; }

std::string encode(std::string_view hrp, std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0x5a);
  return bech32_encode(hrp, bytes);
}

class AgeBadKey : public ::testing::TestWithParam<BadKey> {};

TEST_P(AgeBadKey, NamesTheParserReason) {
  const BadKey& c = GetParam();
  // The well-formed 32-byte control case must pass, so the table cannot fail for another reason.
  ASSERT_TRUE(encrypt_to_recipient("x", encode("age", 32)));
  auto result = encrypt_to_recipient("x", c.recipient);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "bad key: " + c.message);
  if (c.message != "invalid Bech32 encoding") {
    EXPECT_EQ(encrypt_collector_save("x", c.recipient).error(), "bad key: " + c.message);
  }
}

std::string valid = encode("age", 32);
std::string flip_last(std::string text) {
  text.back() = text.back() == 'q' ? 'p' : 'q';
  return text;
}
// The recipient with its first data letter in upper case.
std::string mixed_case(std::string text) {
  for (std::size_t i = 4; i < text.size(); ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') {
      text[i] = static_cast<char>(text[i] - 'a' + 'A');
      break;
    }
  }
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AgeBadKey,
    ::testing::Values(BadKey{"empty", "", "invalid Bech32 encoding"},
                      BadKey{"trailing_line_feed", valid + "\n", "invalid Bech32 encoding"},
                      BadKey{"trailing_space", valid + " ", "invalid Bech32 encoding"},
                      BadKey{"leading_space", " " + valid, "invalid Bech32 encoding"},
                      BadKey{"checksum_wrong", flip_last(valid), "invalid Bech32 encoding"},
                      BadKey{"mixed_case", mixed_case(valid), "invalid Bech32 encoding"},
                      BadKey{"no_separator", "agexqqqqqqqqqq", "invalid Bech32 encoding"},
                      BadKey{"character_outside_charset", "age1bqqqqqqqqq", "invalid Bech32 encoding"},
                      BadKey{"secret_key_form", encode("age-secret-key-", 32), "incorrect HRP"},
                      BadKey{"other_hrp", encode("agf", 32), "incorrect HRP"},
                      BadKey{"short_key", encode("age", 31), "incorrect pubkey length"},
                      BadKey{"long_key", encode("age", 33), "incorrect pubkey length"},
                      BadKey{"no_data", encode("age", 0), "incorrect pubkey length"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Bech32, Bip173Vectors) {
  for (const char* good : {"A12UEL5L", "a12uel5l", "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
                           "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
                           "?1ezyfcl"}) {
    EXPECT_TRUE(bech32_decode(good)) << good;
  }
  for (const char* bad : {"\x20" "1nwldj5", "\x7f" "1axkwrx", "pzry9x0s0muk", "1pzry9x0s0muk", "x1b4n0q5v", "li1dgmt3", "de1lg7wt\xff", "A1G7SGD8",
                          "10a06t8", "1qzzfhee"}) {
    EXPECT_FALSE(bech32_decode(bad)) << bad;
  }
  auto decoded = bech32_decode("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->hrp, "abcdef");
}

TEST(Bech32, EncodeDecodeRoundTrip) {
  for (std::size_t size : std::vector<std::size_t>{0, 1, 5, 31, 32, 33, 64}) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    auto decoded = bech32_decode(bech32_encode("age", bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->hrp, "age");
    EXPECT_EQ(decoded->bytes, bytes);
  }
}

struct LineCase {
  std::string in;
  std::string out;
};

TEST(CrlfToLf, ReplacesOnlyPairs) {
  const std::vector<LineCase> cases = {
      {"", ""},
      {"a\r\nb", "a\nb"},
      {"\r\r\n", "\r\n"},
      {"\r", "\r"},
      {"\n", "\n"},
      {"a\rb\nc", "a\rb\nc"},
      {"\r\n\r\n", "\n\n"},
      {"\n\r", "\n\r"},
      {"x\r\n", "x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(crlf_to_lf(c.in), c.out) << "input of " << c.in.size() << " bytes";
}

}  // namespace
