// The bounded inflater: one verdict for a stream whatever the output limit, and a stream that zlib
// refuses is refused here too, by both calls.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "collection/inflate.hpp"
#include "support/v4_rows.hpp"

namespace {

using quorvel::collection::Inflated;
using quorvel::collection::InflateEnd;
using quorvel::collection::Inflater;
using quorvel::collection::InflateFormat;
using quorvel::test_support::compress_row_bytes;
using quorvel::test_support::FixedBlock;
using quorvel::test_support::RowCompression;

using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::size_t, 4> kLimits = {1, 2, 16, 1000};

struct VerdictCase {
  const char* name;
  Bytes stream;
  InflateFormat format;
  std::array<InflateEnd, kLimits.size()> ends;  // one for each of kLimits
  std::string text;                             // what it holds, up to its end or its fault
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

// A zlib stream around the raw one, whose trailer holds the Adler-32 of `claimed`: what a lenient
// reader makes of the raw stream, so that only the invalid code can give it away.
Bytes zlib_wrapped(Bytes raw, std::string_view claimed) {
  std::uint32_t low = 1;
  std::uint32_t high = 0;
  for (const char c : claimed) {
    low = (low + static_cast<std::uint8_t>(c)) % 65521;
    high = (high + low) % 65521;
  }
  const std::uint32_t adler = (high << 16) | low;
  raw.insert(raw.begin(), {0x78, 0x01});
  for (int shift = 24; shift >= 0; shift -= 8) raw.push_back(static_cast<std::uint8_t>(adler >> shift));
  return raw;
}

constexpr InflateEnd kFinished = InflateEnd::finished;
constexpr InflateEnd kAtLimit = InflateEnd::at_limit;
constexpr InflateEnd kBroken = InflateEnd::broken;

std::vector<VerdictCase> verdict_cases() {
  // A literal, then the length symbol 286, which does not exist, at distance 1: the bytes
  // 18 aa eb 18 03 00 that the fuzz target found, without its two bytes of format and limit.
  const Bytes length_286 = FixedBlock().literals("\x88").symbol(286).distance(0).end();
  const Bytes length_287 = FixedBlock().literals("ab").symbol(287).distance(0).end();
  const Bytes distance_30 = FixedBlock().literals("abc").symbol(257).distance(30).extra(0, 13).end();
  return {
      {"sound_raw", compress_row_bytes("hello, world", RowCompression::raw_deflate), InflateFormat::raw_deflate,
       {kAtLimit, kAtLimit, kFinished, kFinished}, "hello, world"},
      {"sound_zlib", compress_row_bytes("hello, world", RowCompression::zlib), InflateFormat::zlib,
       {kAtLimit, kAtLimit, kFinished, kFinished}, "hello, world"},
      {"sound_fixed_block", FixedBlock().literals("xy").symbol(258).distance(1).end(), InflateFormat::raw_deflate,
       {kAtLimit, kAtLimit, kFinished, kFinished}, "xyxyxy"},
      {"length_symbol_286", length_286, InflateFormat::raw_deflate, {kAtLimit, kBroken, kBroken, kBroken}, "\x88"},
      {"length_symbol_286_in_zlib", zlib_wrapped(length_286, std::string(259, '\x88')), InflateFormat::zlib,
       {kAtLimit, kBroken, kBroken, kBroken}, "\x88"},
      {"length_symbol_287", length_287, InflateFormat::raw_deflate, {kAtLimit, kAtLimit, kBroken, kBroken}, "ab"},
      {"distance_code_30", distance_30, InflateFormat::raw_deflate, {kAtLimit, kAtLimit, kBroken, kBroken}, "abc"},
  };
}

class InflateVerdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(InflateVerdict, IsTheSameAtEveryLimitAndForBothCalls) {
  const VerdictCase& c = GetParam();
  Inflater inflater;
  for (std::size_t i = 0; i < kLimits.size(); ++i) {
    const std::size_t limit = kLimits[i];
    const InflateEnd expected = c.ends[i];
    const Inflated got = inflater.inflate(c.stream, c.format, limit);
    EXPECT_EQ(got.end, expected) << "limit " << limit;
    std::vector<std::uint8_t> out(limit);
    const Inflated into = inflater.inflate_into(c.stream, c.format, out);
    EXPECT_EQ(into.end, expected) << "limit " << limit << ", into a buffer";

    // Whatever comes out is the start of what the stream holds; nothing comes out of a broken one.
    const std::string expected_bytes = expected == kBroken ? "" : c.text.substr(0, limit);
    EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), expected_bytes) << "limit " << limit;
    EXPECT_EQ(std::string(into.bytes.begin(), into.bytes.end()), expected_bytes) << "limit " << limit;
  }
}

INSTANTIATE_TEST_SUITE_P(Inflate, InflateVerdict, testing::ValuesIn(verdict_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Distance code 30 does not exist; after more output than the farthest real distance it still
// must not be read as one.
TEST(InflateVerdict, RefusesADistanceCodeThatDoesNotExistFarIntoTheStream) {
  FixedBlock block;
  block.literals("a");
  for (int i = 0; i < 100; ++i) block.symbol(285).distance(0);  // 258 more bytes each
  const Bytes stream = block.symbol(257).distance(30).extra(0, 13).end();
  Inflater inflater;
  EXPECT_EQ(inflater.inflate(stream, InflateFormat::raw_deflate, 1 << 20).end, kBroken);
  std::vector<std::uint8_t> out(1 << 20);
  EXPECT_EQ(inflater.inflate_into(stream, InflateFormat::raw_deflate, out).end, kBroken);
}

// zlib's verdict on a stream with an output buffer of exactly `limit` bytes, and what came out.
Inflated zlib_verdict(const Bytes& stream, InflateFormat format, std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (inflateInit2(&z, format == InflateFormat::raw_deflate ? -MAX_WBITS : MAX_WBITS) != Z_OK) return {};
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const std::size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  if (status == Z_STREAM_END) return {kFinished, {out.data(), produced}};
  if (produced == out.size()) return {kAtLimit, {out.data(), produced}};
  return {kBroken, {}};
}

// Sound streams of every kind of block (stored, fixed, dynamic; one block or many), then the same
// streams cut short or with bits flipped, which reach every check of a block's header and codes:
// the verdict and the bytes are zlib's, at limits below, at and above the stream's size.
TEST(InflateVerdict, AgreesWithZlibOnSoundAndDamagedStreams) {
  std::mt19937 random(7);
  auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::array<std::string_view, 6> words = {"\"uiX\":", "Kobold", "{\"seq\":", "0.125,", "Creature-0-", "\n"};
  std::array<int, 3> ends{};
  int streams = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const std::size_t pieces = below(400);
    for (std::size_t i = 0; i < pieces; ++i) {
      if (below(4) == 0) {
        text += static_cast<char>(below(256));
      } else {
        text += words[below(words.size())];
      }
    }
    const auto format = below(4) == 0 ? InflateFormat::zlib : InflateFormat::raw_deflate;
    const Bytes sound = compress_row_bytes(
        text, format == InflateFormat::zlib ? RowCompression::zlib : RowCompression::raw_deflate,
        static_cast<int>(below(10)));
    for (int damage = 0; damage < 12; ++damage) {
      Bytes stream = sound;
      if (damage > 0 && !stream.empty()) {
        if (damage % 4 == 0) {
          stream.resize(below(stream.size()));
        } else {
          for (int flips = 1 + static_cast<int>(below(3)); flips > 0; --flips) {
            // Most flips land in the first bytes, where the block header, the counts of codes and
            // the code lengths are.
            const std::size_t reach = std::array<std::size_t, 4>{3, 12, 40, stream.size()}[below(4)];
            const std::size_t at = below(std::min(stream.size(), reach));
            stream[at] = static_cast<std::uint8_t>(stream[at] ^ (1u << below(8)));
          }
        }
      }
      for (const std::size_t limit : {std::size_t{1}, text.size() / 2 + 1, text.size(), text.size() + 1,
                                       text.size() + 300}) {
        if (limit == 0) continue;
        std::vector<std::uint8_t> reference(limit);
        const Inflated expected = zlib_verdict(stream, format, reference);
        Inflater inflater;
        const Inflated got = inflater.inflate(stream, format, limit);
        std::vector<std::uint8_t> out(limit);
        const Inflated into = inflater.inflate_into(stream, format, out);
        ++streams;
        ++ends[static_cast<std::size_t>(expected.end)];
        ASSERT_EQ(got.end, expected.end) << "round " << round << ", damage " << damage << ", limit " << limit;
        ASSERT_EQ(into.end, expected.end) << "round " << round << ", damage " << damage << ", limit " << limit;
        ASSERT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), expected.bytes.begin(), expected.bytes.end()))
            << "round " << round << ", damage " << damage << ", limit " << limit;
        ASSERT_TRUE(std::equal(into.bytes.begin(), into.bytes.end(), expected.bytes.begin(), expected.bytes.end()))
            << "round " << round << ", damage " << damage << ", limit " << limit;
      }
    }
  }
  // Every verdict is reached many times.
  EXPECT_GT(streams, 30000);
  for (const int count : ends) EXPECT_GT(count, 2000);
}

}  // namespace
