// The library's Base64 encoder gives libsodium's text for every length and every byte value, and
// its strict decoder reads that text back.
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdint>
#include <random>
#include <string>

#include "collection/base64.hpp"

namespace {

using quorvel::collection::ByteString;

std::string sodium_text(const ByteString& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

void expect_as_libsodium(const ByteString& bytes) {
  const std::string text = quorvel::collection::encode_base64(bytes);
  EXPECT_EQ(text, sodium_text(bytes)) << bytes.size() << " bytes";
  EXPECT_EQ(quorvel::collection::decode_base64(text), bytes) << bytes.size() << " bytes";
}

TEST(Base64, EveryLengthUpToThreeHundredBytes) {
  ASSERT_GE(sodium_init(), 0);
  std::mt19937 random(20261218);
  for (std::size_t length = 0; length <= 300; ++length) {
    ByteString bytes(length);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    expect_as_libsodium(bytes);
  }
  EXPECT_EQ(quorvel::collection::encode_base64(ByteString{}), "");
}

TEST(Base64, EveryByteValueInEveryPositionOfAGroup) {
  ASSERT_GE(sodium_init(), 0);
  for (std::size_t length = 1; length <= 3; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (unsigned value = 0; value < 256; ++value) {
        ByteString bytes(length, 0x5A);
        bytes[at] = static_cast<std::uint8_t>(value);
        expect_as_libsodium(bytes);
        // The same group inside a longer text, where the pair table does the work.
        ByteString longer(length + 3, 0xA5);
        std::copy(bytes.begin(), bytes.end(), longer.begin());
        expect_as_libsodium(longer);
      }
    }
  }
}

}  // namespace
