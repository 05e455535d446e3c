// The row decoder's own strict Base64 must agree with libsodium's strict decoder (standard
// alphabet, padded, nothing ignored) on which texts are Base64 at all.
#include <gtest/gtest.h>

#include <sodium.h>

#include <random>
#include <string>
#include <vector>

#include "collection/v4.hpp"
#include "support/json_forms.hpp"
#include "support/v4_rows.hpp"

namespace {

bool sodium_accepts(const std::string& text) {
  // The decoded bytes are fewer than the characters of the text, so a refusal can't come from lack
  // of space, and the extra 3 keep the buffer from being empty.
  std::vector<unsigned char> out(text.size() + 3);
  std::size_t length = 0;
  return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0;
}

// Counts any other outcome as accepted, since edited text that is still Base64 will often fail
// later, in decompression or parsing. It depends on the exact wording of the message.
bool decoder_accepts(const std::string& text) {
  auto outcome = quorvel::collection::decode_v4_row(text, quorvel::collection::kRowCap);
  return !(outcome.is_message() && outcome.message == "Row is not Base64");
}

TEST(RowBase64, AgreesWithLibsodiumOnMutatedText) {
  ASSERT_GE(sodium_init(), 0);
  // The fixed seed makes a failing text come up again on the next run.
  std::mt19937 random(20261217);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-_ \n";
  const std::string valid = quorvel::test_support::encode_v4_row(R"({"seq":1,"zone":{"zone":"Westfall"}})");
  int refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = valid;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // The position may be one past the end, where an insertion appends and the other two edits
      // do nothing.
      const std::size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0: if (at < text.size()) text[at] = alphabet[random() % alphabet.size()]; break;
        case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        default: if (at < text.size()) text.erase(at, 1); break;
      }
    }
    const bool sodium = sodium_accepts(text);
    ASSERT_EQ(decoder_accepts(text), sodium) << "text: " << text;
    if (!sodium) ++refused;
  }
  // The mutations reach both sides of the rule.
  EXPECT_GT(refused, 1000);
  EXPECT_LT(refused, 19000);
}

// "QR==" and "QUJ=" have non-zero bits left over after the last whole byte, which a strict decoder
// refuses although the length is right.
TEST(RowBase64, EveryPaddingEnding) {
  ASSERT_GE(sodium_init(), 0);
  for (const char* text : {"QQ==", "QR==", "QUI=", "QUJ=", "QUJD", "QQ=", "Q===", "====", "QQ==QQ==", "QUJD\n"}) {
    EXPECT_EQ(decoder_accepts(text), sodium_accepts(text)) << text;
  }
}

}  // namespace
