// The splitter's gzip-then-Base64 parts against the system's own base64 and gzip.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <libdeflate.h>

#include "collection/combat_log.hpp"
#include "support/combat_log_lines.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

namespace {

using quorvel::collection::as_bytes;
using namespace quorvel::test;

// ---- gzip then Base64 ----

std::string random_bytes(std::size_t size, unsigned seed) {
  // The standard fixes what mt19937 gives for a seed, so each run compresses the same bytes.
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

TEST(CombatLogGzip, DecodesWithTheSystemToolsToTheInput) {
  std::vector<std::string> log_lines = {kHeader};
  // 7919 and 1000 share no factor, so the 6000 numbers go through 0 to 999 six times in scattered
  // order: 0, 919, 838 and so on.
  for (int i = 0; i < 6000; ++i) log_lines.push_back(own_line(std::to_string(i * 7919 % 1000)));
  const std::pair<const char*, std::string> inputs[] = {
      {"empty", ""},
      {"one_byte", "a"},
      {"log_text", joined(log_lines)},
      {"random_bytes", random_bytes(200000, 7)},
  };
  const TempFolder folder;
  for (const auto& [name, input] : inputs) {
    const auto text = quorvel::collection::gzip_base64(as_bytes(input));
    ASSERT_TRUE(text.has_value()) << name;
    // Padding with "=" brings Base64 to whole groups of four characters. A line break in the text
    // would fail the next check.
    EXPECT_EQ(text->size() % 4, 0u) << name;
    EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << name;

    write_file(folder / "part.b64", *text);
    const ProcessResult decoded = run_process({"base64", "-d", (folder / "part.b64").string()});
    ASSERT_EQ(decoded.exit_code, 0) << name << decoded.output;
    const std::string& member = decoded.output;
    // ID1 ID2, DEFLATE, no flags, time 0, extra flags 0, OS 255.
    ASSERT_GE(member.size(), 18u) << name;
    // The length 10 is needed: without it the string would end before the first zero byte, after
    // three bytes.
    EXPECT_EQ(member.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10)) << name;

    write_file(folder / "part.gz", member);
    const ProcessResult inflated = run_process({"gzip", "-dc", (folder / "part.gz").string()});
    // gzip checks the CRC-32 and the length in the trailer itself, so exit code 0 covers those
    // eight bytes.
    ASSERT_EQ(inflated.exit_code, 0) << name;
    EXPECT_TRUE(inflated.output == input) << name;

    // The DEFLATE stream is the one level 6 gives.
    libdeflate_compressor* level6 = libdeflate_alloc_compressor(6);
    // The bound covers the worst case, so the compression cannot run out of room and return 0.
    std::string raw(libdeflate_deflate_compress_bound(level6, input.size()), '\0');
    raw.resize(libdeflate_deflate_compress(level6, input.data(), input.size(), raw.data(), raw.size()));
    libdeflate_free_compressor(level6);
    // Ten header bytes and eight trailer bytes make up the 18 that are left out.
    EXPECT_TRUE(member.substr(10, member.size() - 18) == raw) << name;
  }
}

}  // namespace
