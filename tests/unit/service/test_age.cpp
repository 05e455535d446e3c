// Encryption to an age recipient: the recipient keys it refuses and why, Bech32, and line ends.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "service/age.hpp"
#include "service/bech32.hpp"

namespace {

using namespace quorvel::service;

// Each row gives the recipient text to refuse and the bare reason, without the "bad key: " prefix
// that the test adds. The name becomes part of the test's own name, so it must be unique and hold
// only letters, digits and underscores.
struct BadKey {
  const char* name;
  std::string recipient;
  std::string message;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name
// instead of a dump of its bytes.
void PrintTo(const BadKey& c, std::ostream* os) { *os << c.name; }

// The checksum is computed for whatever prefix and size is asked for, so a row built this way can
// only be refused for its prefix or its key length.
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
  // Rows that are sound Bech32 but the wrong kind of key must give the same text through
  // encrypt_collector_save; for the other rows nothing is claimed about that function.
  if (c.message != "invalid Bech32 encoding") {
    EXPECT_EQ(encrypt_collector_save("x", c.recipient).error(), "bad key: " + c.message);
  }
}

std::string valid = encode("age", 32);
// Both letters belong to the Bech32 alphabet and the result always differs from the input, so only
// the checksum can give the change away.
std::string flip_last(std::string text) {
  text.back() = text.back() == 'q' ? 'p' : 'q';
  return text;
}
// The recipient with its first data letter in upper case.
std::string mixed_case(std::string text) {
  // Index 4 is the first character after "age1". Digits have no case and are skipped; here
  // "age1t..." becomes "age1T...", while the prefix stays in lower case.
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
  // The first two literals are split because a hex escape takes in every hex digit after it:
  // "\x20" followed directly by 1 would be read as \x201.
  for (const char* bad : {"\x20" "1nwldj5", "\x7f" "1axkwrx", "pzry9x0s0muk", "1pzry9x0s0muk", "x1b4n0q5v", "li1dgmt3", "de1lg7wt\xff", "A1G7SGD8",
                          "10a06t8", "1qzzfhee"}) {
    EXPECT_FALSE(bech32_decode(bad)) << bad;
  }
  auto decoded = bech32_decode("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->hrp, "abcdef");
}

TEST(Bech32, EncodeDecodeRoundTrip) {
  // Bytes are regrouped into 5-bit values: 5 bytes fill 8 groups exactly, while 1 byte needs 2
  // groups with 2 bits of padding, and 0 bytes leave only the checksum.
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
  // Output is not scanned again: "\r\r\n" loses only its second CR, and the "\r\n" left over
  // stays.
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
