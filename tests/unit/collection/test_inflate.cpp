// The bounded inflater: one verdict for a stream whatever the output limit, and a stream that zlib
// refuses is refused here too, by both calls.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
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

}  // namespace
