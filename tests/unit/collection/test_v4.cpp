/*
 * Checks how a saved v4 container is validated and how its rows are decoded. The container tests
 * change one valid document and compare the first error reported, which fixes the order of the
 * checks. The row tests build rows from the inside out, JSON then DEFLATE or zlib then Base64, and
 * pass them to the decoder, which must give an object, an over-cap result or a message. Further
 * tests cover numbers, nesting depth, bounded inflation and the turning of empty lists under
 * section names into empty objects, both alone and as part of decoding.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "collection/v4.hpp"
#include "support/json_cases.hpp"
#include "support/json_forms.hpp"
#include "support/v4_rows.hpp"

namespace {

using quorvel::collection::check_v4_container;
using quorvel::collection::decode_v4_row;
using quorvel::collection::inflate_row_bounded;
using quorvel::collection::InflateFailure;
using quorvel::collection::is_lower_hex8;
using quorvel::collection::Json;
using quorvel::collection::kLargeRowCap;
using quorvel::collection::kMaxRowDepth;
using quorvel::collection::kRowCap;
using quorvel::collection::normalize_empty_sections;
using quorvel::collection::row_error_message;
using quorvel::collection::RowDecodeOutcome;
using quorvel::collection::RowFormat;
using quorvel::collection::to_compact;
using quorvel::test_support::validation_is;
using quorvel::test_support::base64_encode;
using quorvel::test_support::compress_row_bytes;
using quorvel::test_support::encode_v4_row;
using quorvel::test_support::FixedBlock;
using quorvel::test_support::noise_bytes;
using quorvel::test_support::unfinished_deflate;
using quorvel::test_support::RowCompression;

// ---- The container -----------------------------------------------------------------------------

Json valid_container() {
  // The starting point of each container case, so it must pass as it stands. It also holds the
  // optional fields `chainHead` and `seq`, which lets cases erase them and still expect success.
  return Json::parse(R"({
    "install": "1700000000-42",
    "chainBase": "0123abcd",
    "chainHead": "89abcdef",
    "rows": ["QQ==", "Qg=="],
    "hashes": ["00000000", "ffffffff"],
    "seq": 2,
    "encodeFailures": 0,
    "addon": "1.4.2"
  })");
}

// A list of equal strings, long enough to reach the limit on rows without writing them out.
Json strings(std::size_t count, const std::string& text) { return Json(std::vector<std::string>(count, text)); }

// One edit to the valid container and the error it must cause.
struct ContainerCase {
  const char* name;
  std::function<void(Json&)> change;
  std::string message;  // empty: accepted
};

// Names the case in GoogleTest's output, which would otherwise show the raw bytes of the struct.
void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

std::vector<ContainerCase> container_cases() {
  // An install id of the wrong type counts as missing, while a string with wrong content is
  // invalid; 63 digits and a hyphen make 64 bytes, the longest accepted. An absent `chainHead` or
  // `seq` is fine, but a null one is refused: null does not count as absent. Cases with two faults
  // show which check comes first.
  return {
      {"valid", [](Json&) {}, ""},
      {"install_64_bytes", [](Json& s) { s["install"] = std::string(63, '7') + "-"; }, ""},
      {"install_65_bytes", [](Json& s) { s["install"] = std::string(65, '7'); }, "Invalid install id"},
      {"install_empty", [](Json& s) { s["install"] = ""; }, "Invalid install id"},
      {"install_letter", [](Json& s) { s["install"] = "a"; }, "Invalid install id"},
      {"install_number", [](Json& s) { s["install"] = 42; }, "Missing install id"},
      {"install_absent", [](Json& s) { s.erase("install"); }, "Missing install id"},
      {"base_upper_case", [](Json& s) { s["chainBase"] = "0123ABCD"; }, "Invalid chain base"},
      {"base_seven_digits", [](Json& s) { s["chainBase"] = "0123abc"; }, "Invalid chain base"},
      {"base_absent", [](Json& s) { s.erase("chainBase"); }, "Invalid chain base"},
      {"head_absent", [](Json& s) { s.erase("chainHead"); }, ""},
      {"head_not_hex", [](Json& s) { s["chainHead"] = "0123abcg"; }, "Invalid chain head"},
      {"head_null", [](Json& s) { s["chainHead"] = nullptr; }, "Invalid chain head"},
      {"rows_absent", [](Json& s) { s.erase("rows"); }, "rows must be a list"},
      {"rows_object", [](Json& s) { s["rows"] = Json::object({{"a", "QQ=="}}); }, "rows must be a list"},
      {"hashes_absent", [](Json& s) { s.erase("hashes"); }, "hashes must be a list"},
      {"hashes_string", [](Json& s) { s["hashes"] = "00000000"; }, "hashes must be a list"},
      {"rows_10000",
       [](Json& s) {
         // 10000 rows are the most that pass.
         s["rows"] = strings(10000, "QQ==");
         s["hashes"] = strings(10000, "00000000");
       },
       ""},
      {"rows_10001_counted_before_lengths",
       [](Json& s) {
         // Two faults at once, too many rows and lists of different length; the message shows that
         // the count is checked first, before the lists are compared.
         s["rows"] = strings(10001, "QQ==");
         s["hashes"] = strings(3, "00000000");
       },
       "Too many observations"},
      {"lengths_differ", [](Json& s) { s["hashes"] = strings(1, "00000000"); }, "rows and hashes differ in length"},
      {"both_empty",
       [](Json& s) {
         // No rows at all is valid as long as both lists are there and agree.
         s["rows"] = Json::array();
         s["hashes"] = Json::array();
       },
       ""},
      {"empty_row_before_hashes",
       [](Json& s) {
         // The bad row has index 1 and the bad hash index 0. A single loop over pairs would meet
         // the hash first, so the expected message requires the rows to be checked in full before
         // the hashes.
         s["rows"][1] = "";
         s["hashes"][0] = "BAD";
       },
       "Each encoded row must be a non-empty string"},
      {"row_number", [](Json& s) { s["rows"][0] = 5; }, "Each encoded row must be a non-empty string"},
      {"hash_upper_case", [](Json& s) { s["hashes"][1] = "FFFFFFFF"; }, "Each hash must be 8 lowercase hex digits"},
      {"hash_nine_digits", [](Json& s) { s["hashes"][0] = "000000000"; }, "Each hash must be 8 lowercase hex digits"},
      {"seq_absent", [](Json& s) { s.erase("seq"); }, ""},
      {"seq_float", [](Json& s) { s["seq"] = 5.0; }, "seq must be an unsigned integer"},
      {"seq_negative", [](Json& s) { s["seq"] = -1; }, "seq must be an unsigned integer"},
      {"seq_null_before_encode_failures",
       [](Json& s) {
         // Both counters are wrong, and `seq` must be the one reported.
         s["seq"] = nullptr;
         s["encodeFailures"] = "x";
       },
       "seq must be an unsigned integer"},
      {"encode_failures_string", [](Json& s) { s["encodeFailures"] = "x"; }, "encodeFailures must be an unsigned integer"},
      {"addon_32_bytes", [](Json& s) { s["addon"] = std::string(32, '~'); }, ""},
      {"addon_33_bytes", [](Json& s) { s["addon"] = std::string(33, '1'); }, "Invalid addon version"},
      {"addon_empty", [](Json& s) { s["addon"] = ""; }, "Invalid addon version"},
      {"addon_number", [](Json& s) { s["addon"] = 1; }, "Invalid addon version"},
  };
}

class ContainerTest : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerTest, ChecksInOrder) {
  const ContainerCase& c = GetParam();
  // A fresh copy for each case, so no edit leaks into the next.
  Json saved = valid_container();
  c.change(saved);
  EXPECT_TRUE(validation_is(check_v4_container(saved), c.message));
}

// GoogleTest builds test names from these, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Container, ContainerTest, ::testing::ValuesIn(container_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LowerHex8, AcceptsOnlyEightLowerCaseDigits) {
  EXPECT_TRUE(is_lower_hex8(Json("0123abcd")));
  EXPECT_TRUE(is_lower_hex8(Json("ffffffff")));
  EXPECT_FALSE(is_lower_hex8(Json("0123ABCD")));
  EXPECT_FALSE(is_lower_hex8(Json("0123abc")));
  EXPECT_FALSE(is_lower_hex8(Json("0123abcde")));
  EXPECT_FALSE(is_lower_hex8(Json("0123abcg")));
  // Eight digits, but a number: the type must be checked as well as the text.
  EXPECT_FALSE(is_lower_hex8(Json(12345678)));
  EXPECT_FALSE(is_lower_hex8(Json(nullptr)));
}

// ---- Decoding ----------------------------------------------------------------------------------

// One final stored DEFLATE block holding `text` as it is.
std::vector<std::uint8_t> stored_block(std::string_view text) {
  // A stored block keeps its length in 16 bits, so `text` can hold at most 65535 bytes.
  const auto length = static_cast<std::uint16_t>(text.size());
  const auto inverse = static_cast<std::uint16_t>(~length);
  // The first byte sets the final-block bit and leaves the block type at 0, stored. The length and
  // its bitwise complement follow, low byte first. For "{}" the header is 01 02 00 FD FF, and the
  // two characters bring the block to seven bytes.
  std::vector<std::uint8_t> bytes = {0x01, static_cast<std::uint8_t>(length & 0xFF),
                                     static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(inverse & 0xFF),
                                     static_cast<std::uint8_t>(inverse >> 8)};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

// A JSON object of exactly `size` bytes: {"a":"xxx..."}.
std::string object_of_size(std::size_t size) { return "{\"a\":\"" + std::string(size - 8, 'x') + "\"}"; }

// `{}` stored: seven bytes, so its Base64 ends with two padding characters.
const std::string kEmptyObjectRow = base64_encode(stored_block("{}"));

// The same text with one more spare bit set in the character before the padding.
std::string with_spare_bit(std::string text) {
  // Seven bytes leave one over after two groups of three. Its 8 bits are spread over two
  // characters with room for 12, so the last character has four spare bits, which proper encoding
  // leaves at zero. The next letter in the alphabet sets the lowest of them: Q (16) becomes R
  // (17). A lenient decoder would give the same bytes for both texts.
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The text must contain padding, since the position is taken from the first equals sign.
  const std::size_t at = text.find('=') - 1;
  text[at] = kAlphabet[kAlphabet.find(text[at]) + 1];
  return text;
}

std::string with_trailing_bytes(std::string_view json, std::size_t total) {
  auto bytes = compress_row_bytes(json, RowCompression::raw_deflate);
  // `total` must not be smaller than the compressed stream, or the resize would cut the stream
  // instead of adding bytes after it.
  bytes.resize(total, 0xA5);
  return base64_encode(bytes);
}

std::string zlib_with_bad_checksum(std::string_view json) {
  auto bytes = compress_row_bytes(json, RowCompression::zlib);
  // A zlib stream ends with an Adler-32 checksum, so flipping a bit in the last byte leaves the
  // compressed data intact and breaks only the check.
  bytes.back() ^= 0x01;
  return base64_encode(bytes);
}

// `length` bytes inflated from a stream that then goes on with `tail` (broken by 0xFF, a block of
// the reserved type; cut when empty).
std::string unfinished_then(std::size_t length, std::vector<std::uint8_t> tail) {
  auto bytes = unfinished_deflate(std::string(length, 'x'));
  // The tail decides how the stream fails after `length` good bytes, which lets a case place the
  // failure just before or just after the cap.
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return base64_encode(bytes);
}

// A stored block that claims `claimed` bytes but holds only 10.
std::string stored_cut_short(std::uint16_t claimed) {
  // The header has the same layout as in `stored_block`, but without the final-block bit. Its
  // length field has 16 bits, so a claim above 65535 would not survive the conversion.
  std::vector<std::uint8_t> bytes{0x00, static_cast<std::uint8_t>(claimed), static_cast<std::uint8_t>(claimed >> 8),
                                  static_cast<std::uint8_t>(~claimed), static_cast<std::uint8_t>(~claimed >> 8)};
  // Only 10 bytes follow the five of the header, so the input ends long before the claimed length
  // is reached.
  bytes.resize(bytes.size() + 10, 'x');
  return base64_encode(bytes);
}

// The three ways a decode can end, each matched by a predicate of `RowDecodeOutcome`.
enum class Expect { object, over_cap, message };

// One encoded row, the cap it is decoded under and the outcome it must have.
struct DecodeCase {
  const char* name;
  std::string row;
  std::size_t cap;
  Expect expect;
  std::string detail;  // compact JSON of the object, or the message
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

std::vector<DecodeCase> decode_cases() {
  // Objects are written with their keys in sorted order, so the expected text has `loot` before
  // `seq` although the input has them the other way round.
  const std::string sample = R"({"seq":7,"loot":{"items":[{"id":2589,"n":2}]}})";
  const std::string sample_compact = R"({"loot":{"items":[{"id":2589,"n":2}]},"seq":7})";
  // The message tells which layer refused the row: Base64, decompression, JSON or the object
  // check. Empty text is valid Base64 for no bytes, so it fails only at decompression. The cap
  // applies to the compressed bytes too: the small sample padded to the cap passes, and one more
  // byte makes it over cap. For inflated data it counts bytes really produced, so a stored block
  // that merely claims more than the cap and then ends early is a decompression failure.
  return {
      // Layers
      {"raw_deflate", encode_v4_row(sample), kRowCap, Expect::object, sample_compact},
      {"zlib", encode_v4_row(sample, RowCompression::zlib), kRowCap, Expect::object, sample_compact},
      {"stored", kEmptyObjectRow, kRowCap, Expect::object, "{}"},
      {"bytes_after_stream_ignored", with_trailing_bytes(sample, 200), kRowCap, Expect::object, sample_compact},
      // Base64
      {"padding_missing", kEmptyObjectRow.substr(0, kEmptyObjectRow.size() - 2), kRowCap, Expect::message,
       "Row is not Base64"},
      {"padding_short", kEmptyObjectRow.substr(0, kEmptyObjectRow.size() - 1), kRowCap, Expect::message,
       "Row is not Base64"},
      {"line_break_inside", kEmptyObjectRow.substr(0, 4) + "\n" + kEmptyObjectRow.substr(4), kRowCap,
       Expect::message, "Row is not Base64"},
      {"line_break_after", kEmptyObjectRow + "\r\n", kRowCap, Expect::message, "Row is not Base64"},
      {"space_inside", kEmptyObjectRow.substr(0, 4) + " " + kEmptyObjectRow.substr(4), kRowCap, Expect::message,
       "Row is not Base64"},
      {"spare_bits_set", with_spare_bit(kEmptyObjectRow), kRowCap, Expect::message, "Row is not Base64"},
      {"url_safe_alphabet", "-_-_", kRowCap, Expect::message, "Row is not Base64"},
      {"padding_then_more", "QQ==QQ==", kRowCap, Expect::message, "Row is not Base64"},
      {"nul_byte", std::string("QQ==\0", 5), kRowCap, Expect::message, "Row is not Base64"},
      // Decompression
      {"noise", base64_encode(noise_bytes(100)), kRowCap, Expect::message, "Row does not decompress"},
      {"empty_text", "", kRowCap, Expect::message, "Row does not decompress"},
      {"zlib_bad_checksum", zlib_with_bad_checksum(sample), kRowCap, Expect::message, "Row does not decompress"},
      // The length symbol 286 does not exist; read as the longest length, this would be an object.
      {"length_symbol_that_does_not_exist",
       base64_encode(FixedBlock().literals(R"({"a":"x)").symbol(286).distance(0).literals(R"("})").end()), kRowCap,
       Expect::message, "Row does not decompress"},
      // JSON
      {"json_list", encode_v4_row("[1,2]"), kRowCap, Expect::message, "Row is not an object"},
      {"json_string", encode_v4_row("\"text\""), kRowCap, Expect::message, "Row is not an object"},
      {"not_json", encode_v4_row("loot = 1"), kRowCap, Expect::message, "Row is not JSON"},
      {"empty_json", encode_v4_row(""), kRowCap, Expect::message, "Row is not JSON"},
      {"trailing_value", encode_v4_row("{} {}"), kRowCap, Expect::message, "Row is not JSON"},
      {"trailing_whitespace", encode_v4_row(" {}\r\n\t "), kRowCap, Expect::object, "{}"},
      {"byte_order_mark", encode_v4_row("\xEF\xBB\xBF{}"), kRowCap, Expect::message, "Row is not JSON"},
      {"invalid_utf8", encode_v4_row("{\"a\":\"\xFF\"}"), kRowCap, Expect::message, "Row is not JSON"},
      {"lone_surrogate", encode_v4_row(R"({"a":"\ud800"})"), kRowCap, Expect::message, "Row is not JSON"},
      // A surrogate pair is one character beyond U+FFFF, in four bytes of UTF-8.
      {"surrogate_pair", encode_v4_row(R"({"a":"\ud83d\ude00"})"), kRowCap, Expect::object,
       "{\"a\":\"\xF0\x9F\x98\x80\"}"},
      {"lowest_surrogate_pair", encode_v4_row(R"({"a":"\ud800\udc00"})"), kRowCap, Expect::object,
       "{\"a\":\"\xF0\x90\x80\x80\"}"},
      {"highest_surrogate_pair", encode_v4_row(R"({"a":"\udbff\udfff"})"), kRowCap, Expect::object,
       "{\"a\":\"\xF4\x8F\xBF\xBF\"}"},
      {"repeated_key_keeps_last", encode_v4_row(R"({"a":1,"a":2})"), kRowCap, Expect::object, R"({"a":2})"},
      {"comment", encode_v4_row("{/* c */}"), kRowCap, Expect::message, "Row is not JSON"},
      {"infinite_number", encode_v4_row(R"({"a":1e400})"), kRowCap, Expect::message, "Row is not JSON"},
      {"nan", encode_v4_row(R"({"a":NaN})"), kRowCap, Expect::message, "Row is not JSON"},
      // Empty sections
      {"sections_normalised", encode_v4_row(R"({"loot":[],"sim":{"buffs":[]},"items":[]})"), kRowCap, Expect::object,
       R"({"items":[],"loot":{},"sim":{"buffs":[]}})"},
      // Caps
      {"inflates_to_cap", encode_v4_row(object_of_size(kRowCap)), kRowCap, Expect::object,
       to_compact(Json::parse(object_of_size(kRowCap)))},
      {"inflates_past_cap", encode_v4_row(object_of_size(kRowCap + 1)), kRowCap, Expect::over_cap, ""},
      {"zlib_inflates_past_cap", encode_v4_row(object_of_size(kRowCap + 1), RowCompression::zlib), kRowCap,
       Expect::over_cap, ""},
      {"past_cap_within_large_cap", encode_v4_row(object_of_size(kRowCap + 1)), kLargeRowCap, Expect::object,
       to_compact(Json::parse(object_of_size(kRowCap + 1)))},
      {"inflates_past_large_cap", encode_v4_row(object_of_size(kLargeRowCap + 1)), kLargeRowCap, Expect::over_cap, ""},
      {"compressed_at_cap", with_trailing_bytes(sample, kRowCap), kRowCap, Expect::object, sample_compact},
      {"compressed_past_cap", with_trailing_bytes(sample, kRowCap + 1), kRowCap, Expect::over_cap, ""},
      // Noise would not decompress: over the cap shows that nothing was inflated.
      {"noise_past_cap", base64_encode(noise_bytes(kRowCap + 1)), kRowCap, Expect::over_cap, ""},
      {"noise_at_cap", base64_encode(noise_bytes(kRowCap)), kRowCap, Expect::message, "Row does not decompress"},
      // Only cap + 1 bytes are inflated: what the stream does after them is never seen, while a
      // failure before them is one.
      {"past_cap_then_broken", unfinished_then(kRowCap + 1, {0xFF}), kRowCap, Expect::over_cap, ""},
      {"past_cap_then_cut", unfinished_then(kRowCap + 1, {}), kRowCap, Expect::over_cap, ""},
      {"at_cap_then_broken", unfinished_then(kRowCap, {0xFF}), kRowCap, Expect::message, "Row does not decompress"},
      {"claims_past_cap_but_cut_short", stored_cut_short(kRowCap + 2), kRowCap, Expect::message,
       "Row does not decompress"},
      {"bomb", encode_v4_row("{\"a\":\"" + std::string(4'000'000, '0') + "\"}"), kRowCap, Expect::over_cap, ""},
  };
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesOneOutcome) {
  const DecodeCase& c = GetParam();
  // The cap is passed per case because the same row can be over the ordinary cap and still fit the
  // large one.
  const RowDecodeOutcome outcome = decode_v4_row(c.row, c.cap);
  switch (c.expect) {
    case Expect::object:
      // An assertion, because the observation below would be meaningless after a failure; the
      // decoder's message is printed to explain it.
      ASSERT_TRUE(outcome.is_observation()) << outcome.message;
      EXPECT_EQ(to_compact(outcome.observation), c.detail);
      EXPECT_TRUE(outcome.message.empty());
      break;
    case Expect::over_cap:
      // Being over the cap is its own outcome, with neither text nor observation.
      EXPECT_TRUE(outcome.is_over_cap()) << outcome.message;
      EXPECT_TRUE(outcome.message.empty());
      EXPECT_TRUE(outcome.observation.is_null());
      break;
    case Expect::message:
      ASSERT_TRUE(outcome.is_message());
      EXPECT_EQ(outcome.message, c.detail);
      // A refused row must not leave a partly read value behind.
      EXPECT_TRUE(outcome.observation.is_null());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DecodeTest, ::testing::ValuesIn(decode_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DecodeNumbers, KeepTheThreeRepresentations) {
  // The limits stand next to the first value beyond them. 18446744073709551615 is the largest
  // 64-bit unsigned number and one more must become a double; -9223372036854775808 is the smallest
  // signed one and one less does the same.
  const auto outcome = decode_v4_row(encode_v4_row(R"({
      "unsigned": 5, "zero": 0, "max_unsigned": 18446744073709551615, "too_big": 18446744073709551616,
      "negative": -5, "min_signed": -9223372036854775808, "too_small": -9223372036854775809,
      "minus_zero": -0, "float_minus_zero": -0.0, "whole_float": 1.0, "exponent": 1E+2, "fraction": 0.5})"),
                                     kRowCap);
  ASSERT_TRUE(outcome.is_observation()) << outcome.message;
  const Json& row = outcome.observation;
  EXPECT_TRUE(row["unsigned"].is_number_unsigned());
  EXPECT_EQ(row["unsigned"].get<std::uint64_t>(), 5u);
  EXPECT_TRUE(row["zero"].is_number_unsigned());
  EXPECT_TRUE(row["max_unsigned"].is_number_unsigned());
  EXPECT_EQ(row["max_unsigned"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(row["too_big"].is_number_float());
  EXPECT_TRUE(row["negative"].is_number_integer());
  // `is_number_integer` is also true for unsigned values, so this second check is what proves that
  // the number is stored as signed.
  EXPECT_FALSE(row["negative"].is_number_unsigned());
  EXPECT_EQ(row["negative"].get<std::int64_t>(), -5);
  EXPECT_TRUE(row["min_signed"].is_number_integer());
  EXPECT_EQ(row["min_signed"].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(row["too_small"].is_number_float());
  // An integer cannot hold a negative zero, so even `-0` without a fraction must become a double.
  for (const char* key : {"minus_zero", "float_minus_zero"}) {
    ASSERT_TRUE(row[key].is_number_float()) << key;
    EXPECT_EQ(row[key].get<double>(), 0.0) << key;
    // -0.0 compares equal to 0.0, so only the sign bit can tell them apart.
    EXPECT_TRUE(std::signbit(row[key].get<double>())) << key;
  }
  // A fraction or an exponent makes a number a double even when its value is whole: 1.0 and 1E+2
  // are not turned into integers.
  EXPECT_TRUE(row["whole_float"].is_number_float());
  EXPECT_EQ(row["whole_float"].get<double>(), 1.0);
  EXPECT_TRUE(row["exponent"].is_number_float());
  EXPECT_EQ(row["exponent"].get<double>(), 100.0);
  EXPECT_TRUE(row["fraction"].is_number_float());
}

// Decimal fractions of every length up to past the longest that the reader converts by itself, and
// of every scale: each is the double that from_chars makes of the same text, sign of zero included.
TEST(DecodeNumbers, FractionsAreTheNearestDouble) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937_64 random(11);
  std::vector<std::string> texts = {"0.0", "-0.0", "0.1", "0.286", "-12.5", "0.30000000000001", "99999999999999.9",
                                    "9999999999999.99", "123456789012.345", "1234567890123.4567", "0.000000000000001",
                                    "4503599627370.497", "-0.9999999999999999"};
  for (int i = 0; i < 3000; ++i) {
    // One to nine digits before the point and one to ten after it; the longer numbers come from
    // the fixed list above.
    const std::size_t whole = 1 + random() % 9;
    const std::size_t fraction = 1 + random() % 10;
    std::string text = random() % 4 == 0 ? "-" : "";
    // The remainder keeps the whole part below ten to the power of `whole`, so three digits mean 0
    // to 999. `std::to_string` writes no leading zeros, which matters because JSON forbids them
    // and one such number would have the whole row refused. About one text in ten gets a plain 0
    // here, to cover values below 1.
    text += std::to_string(random() % 10 == 0 ? 0 : random() % static_cast<std::uint64_t>(std::pow(10.0, whole)));
    text += '.';
    for (std::size_t d = 0; d < fraction; ++d) text += static_cast<char>('0' + random() % 10);
    texts.push_back(text);
  }
  // The 3013 numbers go into a single row, which is why it is decoded under the large cap.
  std::string list;
  for (const std::string& text : texts) list += (list.empty() ? "" : ",") + text;
  const auto outcome = decode_v4_row(encode_v4_row("{\"n\":[" + list + "]}"), kLargeRowCap);
  ASSERT_TRUE(outcome.is_observation()) << outcome.message;
  const Json& numbers = outcome.observation["n"];
  // The loop below pairs numbers and texts by position, so the counts must agree first.
  ASSERT_EQ(numbers.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    double expected = 0;
    std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), expected);
    ASSERT_TRUE(numbers[i].is_number_float()) << texts[i];
    const double got = numbers[i].get<double>();
    // Exact equality is intended: a result that is off by one unit in the last place is a failure.
    EXPECT_EQ(got, expected) << texts[i];
    EXPECT_EQ(std::signbit(got), std::signbit(expected)) << texts[i];
  }
}

// Texts that only look like a fraction up to a point are refused as a whole, as before.
TEST(DecodeNumbers, RefusesBrokenFractions) {
  // Several of these start with a valid number: `1.5.3` and `1.5-` both begin with 1.5. A reader
  // that stops there must still notice that the next character is neither a comma nor a closing
  // bracket.
  for (const char* number : {"01.5", "1.", "-.5", "1.5.3", "1.2e", "00.0", "1.5-"}) {
    const auto outcome = decode_v4_row(encode_v4_row(std::string("{\"n\":") + number + "}"), kRowCap);
    EXPECT_TRUE(outcome.is_message()) << number;
    EXPECT_EQ(outcome.message, "Row is not JSON") << number;
  }
}

TEST(DecodeNumbers, MinusZeroInsideListsBecomesFloat) {
  const auto outcome = decode_v4_row(encode_v4_row(R"({"a":[-0,[0,-0]]})"), kRowCap);
  ASSERT_TRUE(outcome.is_observation());
  // The plain 0 between the two negative zeros stays unsigned, so the sign alone decides, at the
  // outer level and one list deeper.
  const Json& a = outcome.observation["a"];
  EXPECT_TRUE(a[0].is_number_float());
  EXPECT_TRUE(a[1][0].is_number_unsigned());
  EXPECT_TRUE(a[1][1].is_number_float());
}

// An object holding `levels - 1` nested lists: `levels` levels of nesting in all.
std::string nested(std::size_t levels, std::string_view open = "[", std::string_view close = "]") {
  // The outer object is level 1, so both loops start at 1 and add one list less than `levels`.
  // Three levels give {"a":[[]]}.
  std::string text = "{\"a\":";
  for (std::size_t i = 1; i < levels; ++i) text += open;
  for (std::size_t i = 1; i < levels; ++i) text += close;
  return text + "}";
}

TEST(DecodeNesting, RefusesRowsDeeperThanTheBound) {
  // The deepest accepted row must also come back complete, which the comparison with the input
  // text shows.
  const auto at_bound = decode_v4_row(encode_v4_row(nested(kMaxRowDepth)), kRowCap);
  ASSERT_TRUE(at_bound.is_observation()) << at_bound.message;
  EXPECT_EQ(to_compact(at_bound.observation), nested(kMaxRowDepth));

  // One more list is enough for refusal, and it is reported as broken JSON, not as an outcome of
  // its own.
  const auto past_bound = decode_v4_row(encode_v4_row(nested(kMaxRowDepth + 1)), kRowCap);
  ASSERT_TRUE(past_bound.is_message());
  EXPECT_EQ(past_bound.message, "Row is not JSON");

  const auto objects = decode_v4_row(encode_v4_row(nested(kMaxRowDepth + 1, "{\"b\":", "}")), kRowCap);
  ASSERT_TRUE(objects.is_message());
  EXPECT_EQ(objects.message, "Row is not JSON");
}

TEST(DecodeNesting, RefusesAHugeNestingWithoutOverflowingTheStack) {
  // The outermost value is a list, yet the expected message is not the one for non-objects: the
  // depth is refused before the kind of value is judged. The large cap leaves room for the 200000
  // characters.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto outcome = decode_v4_row(encode_v4_row(deep), kLargeRowCap);
  ASSERT_TRUE(outcome.is_message());
  EXPECT_EQ(outcome.message, "Row is not JSON");
}

TEST(DecodeNesting, BracketsInsideStringsDoNotCount) {
  // The string holds 500 opening brackets, an escaped quote and three braces. A depth count has to
  // pass over text inside strings, and it must not take the escaped quote for the end of the
  // string, or the braces after it would count.
  const std::string text = "{\"a\":\"" + std::string(500, '[') + "\\\"{{{\"}";
  const auto outcome = decode_v4_row(encode_v4_row(text), kRowCap);
  ASSERT_TRUE(outcome.is_observation()) << outcome.message;
  EXPECT_EQ(outcome.observation["a"].get<std::string>(), std::string(500, '[') + "\"{{{");
}

// ---- Bounded inflation ---------------------------------------------------------------------------

TEST(InflateRowBounded, IsExactAtTheCap) {
  // Both formats must treat the cap alike, although zlib wraps the same kind of data in a header
  // and a checksum.
  for (auto [compression, format] : {std::pair{RowCompression::raw_deflate, RowFormat::raw_deflate},
                                     std::pair{RowCompression::zlib, RowFormat::zlib}}) {
    const std::string text(1000, 'q');
    const auto bytes = compress_row_bytes(text, compression);
    // 1000 bytes under a cap of 1000 are returned in full. Under 999 the result is an error and
    // not the first 999 bytes, so a caller never mistakes a cut text for a whole one.
    const auto at_cap = inflate_row_bounded(bytes, 1000, format);
    ASSERT_TRUE(at_cap.has_value());
    EXPECT_EQ(*at_cap, text);
    const auto past_cap = inflate_row_bounded(bytes, 999, format);
    ASSERT_FALSE(past_cap.has_value());
    EXPECT_EQ(past_cap.error(), InflateFailure::over_cap);
  }
}

TEST(InflateRowBounded, ReportsStreamsThatDoNotDecompress) {
  // Raw DEFLATE has no zlib header, so reading it as zlib must fail. The format is taken from the
  // argument and not guessed from the data.
  const auto raw = compress_row_bytes("{}", RowCompression::raw_deflate);
  const auto as_zlib = inflate_row_bounded(raw, kRowCap, RowFormat::zlib);
  ASSERT_FALSE(as_zlib.has_value());
  EXPECT_EQ(as_zlib.error(), InflateFailure::does_not_decompress);

  auto truncated = compress_row_bytes(std::string(5000, 'z') + "tail", RowCompression::raw_deflate);
  // Half of the stream still inflates to something, but its end is absent, so the result must be
  // an error and not the part that was read.
  truncated.resize(truncated.size() / 2);
  const auto cut = inflate_row_bounded(truncated, kRowCap, RowFormat::raw_deflate);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), InflateFailure::does_not_decompress);
}

// ---- Empty sections ----------------------------------------------------------------------------

struct NormalizeCase {
  const char* name;
  std::string before;
  std::string after;
};

void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.name; }

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, ReplacesEmptyListsUnderSectionKeys) {
  // Parsed directly, without the row decoder, so that only the normalising function is under test
  // here.
  Json value = Json::parse(GetParam().before);
  normalize_empty_sections(value);
  EXPECT_EQ(to_compact(value), GetParam().after);
}

// Replacement starts at the outer object and goes down only through section names. An empty list
// under such a name becomes an empty object; a list with content stays and is not searched. So
// {"extra":{"loot":[]}} keeps its list, because `extra` is not a section, while
// {"target":{"pos":[]}} becomes {"target":{"pos":{}}}. Both parameterized tests of this fixture
// run over these cases, including the decoder's below.
INSTANTIATE_TEST_SUITE_P(
    Sections, NormalizeTest,
    ::testing::Values(
        NormalizeCase{"every_section_key",
                      R"({"player":[],"target":[],"zone":[],"pos":[],"loot":[],"corpse":[],"vendor":[],"quest":[],
                          "me":[],"interact":[],"gossip":[],"trainer":[],"taxi":[],"speech":[],"money":[],"fish":[],
                          "band":[],"tally":[],"feedback":[],"skill":[],"filters":[],"sim":[],"simgear":[],
                          "simtip":[],"spellbook":[]})",
                      R"({"band":{},"corpse":{},"feedback":{},"filters":{},"fish":{},"gossip":{},"interact":{},)"
                      R"("loot":{},"me":{},"money":{},"player":{},"pos":{},"quest":{},"sim":{},"simgear":{},)"
                      R"("simtip":{},"skill":{},"speech":{},"spellbook":{},"tally":{},"target":{},"taxi":{},)"
                      R"("trainer":{},"vendor":{},"zone":{}})"},
        NormalizeCase{"nested_under_section", R"({"target":{"pos":[]},"fish":{"skill":[]}})",
                      R"({"fish":{"skill":{}},"target":{"pos":{}}})"},
        NormalizeCase{"other_names_stay", R"({"items":[],"loot":{"items":[]},"sim":{"buffs":[]}})",
                      R"({"items":[],"loot":{"items":[]},"sim":{"buffs":[]}})"},
        NormalizeCase{"non_empty_list_stays", R"({"quest":[1],"loot":[[]]})", R"({"loot":[[]],"quest":[1]})"},
        NormalizeCase{"lists_not_searched", R"({"tally":{"kills":[{"skill":[]}]}})",
                      R"({"tally":{"kills":[{"skill":[]}]}})"},
        NormalizeCase{"other_objects_not_entered", R"({"extra":{"loot":[]}})", R"({"extra":{"loot":[]}})"},
        NormalizeCase{"not_an_object", R"([[],{"loot":[]}])", R"([[],{"loot":[]}])"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The decoder normalises the rows it reads exactly as `normalize_empty_sections` does (a row that is
// not an object is refused instead).
TEST_P(NormalizeTest, TheDecoderNormalisesAlike) {
  const auto outcome = decode_v4_row(encode_v4_row(GetParam().before), kRowCap);
  // The first character tells whether the case is an object; the decoder refuses a list before
  // there is anything to compare.
  if (GetParam().before.front() != '{') {
    EXPECT_EQ(outcome.message, "Row is not an object");
    return;
  }
  ASSERT_TRUE(outcome.is_observation()) << outcome.message;
  EXPECT_EQ(to_compact(outcome.observation), GetParam().after);
}

// Objects chained under `pos` with an empty list at level `levels` (the outer object is level 1).
Json pos_chain(std::size_t levels) {
  // Starts with the empty list and wraps it `levels - 1` times, so 3 levels give
  // {"pos":{"pos":[]}}. The value is moved into each new object, because copying would repeat the
  // whole chain at each step.
  Json value = Json::array();
  for (std::size_t i = 1; i < levels; ++i) value = Json::object({{"pos", std::move(value)}});
  return value;
}

const Json& chain_bottom(const Json& value, std::size_t levels) {
  // Takes `levels - 1` steps by pointer, without recursion or copies. The chain must be at least
  // that deep, because the const subscript of this JSON type requires the key to exist. The result
  // refers into `value` and must not outlive it.
  const Json* at = &value;
  for (std::size_t i = 1; i < levels; ++i) at = &(*at)["pos"];
  return *at;
}

TEST(NormalizeEmptySections, StaysWithinTheNestingBound) {
  Json at_bound = pos_chain(kMaxRowDepth);
  normalize_empty_sections(at_bound);
  // The list sits exactly at the bound and is still replaced.
  EXPECT_TRUE(chain_bottom(at_bound, kMaxRowDepth).is_object());

  Json past_bound = pos_chain(kMaxRowDepth + 1);
  normalize_empty_sections(past_bound);
  // One level deeper the list is left as it was, so the bound limits the walk without causing an
  // error.
  EXPECT_TRUE(chain_bottom(past_bound, kMaxRowDepth + 1).is_array());

  // The decoder reads rows nested as deep as the bound and normalises them down to its last object.
  const auto decoded = decode_v4_row(encode_v4_row(to_compact(pos_chain(kMaxRowDepth))), kLargeRowCap);
  // The text holds one object less than the bound plus the empty list, so its nesting is exactly
  // the deepest that the decoder accepts.
  ASSERT_TRUE(decoded.is_observation()) << decoded.message;
  EXPECT_TRUE(chain_bottom(decoded.observation, kMaxRowDepth).is_object());
  EXPECT_TRUE(chain_bottom(decoded.observation, kMaxRowDepth - 1).is_object());

  // Far more levels than the bound: the walk has to stop at its limit instead of following the
  // chain down, which could exhaust the stack if it were recursive.
  Json far_past = pos_chain(20000);
  normalize_empty_sections(far_past);
  EXPECT_TRUE(chain_bottom(far_past, 20000).is_array());
  // The upper part of the chain must still be there after the walk gave up further down.
  EXPECT_TRUE(chain_bottom(far_past, 2).is_object());
}

TEST(RowErrorMessage, CountsRowsFromOne) {
  // Callers pass an index that starts at 0, while the text shown to people counts from 1, so index
  // 2 is reported as row 3.
  EXPECT_EQ(row_error_message(0, "Row is not Base64"), "Row 1: Row is not Base64");
  EXPECT_EQ(row_error_message(2, "Invalid sequence"), "Row 3: Invalid sequence");
}

}  // namespace
