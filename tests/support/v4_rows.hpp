#pragma once
// Builds version-4 encoded rows for tests: JSON text -> raw DEFLATE or zlib -> padded Base64.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test_support {

enum class RowCompression { raw_deflate, zlib };

// The bytes compressed as one raw DEFLATE (RFC 1951) or zlib (RFC 1950) stream. Level 0 stores them.
std::vector<std::uint8_t> compress_row_bytes(std::string_view bytes, RowCompression compression,
                                             int level = 6);

// `bytes` compressed as raw DEFLATE blocks none of which is the last (a sync flush): the stream
// goes on with whatever the caller appends, so a test can cut it or break it right after them.
std::vector<std::uint8_t> unfinished_deflate(std::string_view bytes);

// One final DEFLATE block with the fixed codes (RFC 1951, 3.2.6), written symbol by symbol. It
// writes any of the 288 literal/length and 32 distance codes, the reserved ones too (286, 287; 30,
// 31), which a compressor never writes, so that a test can show a reader refusing them.
class FixedBlock {
 public:
  FixedBlock();
  FixedBlock& literals(std::string_view text);
  FixedBlock& symbol(unsigned litlen);
  FixedBlock& distance(unsigned code);
  // The extra bits of a length or distance, least significant first.
  FixedBlock& extra(std::uint32_t value, unsigned count);
  // The end-of-block symbol and the last, partly filled byte.
  std::vector<std::uint8_t> end();

 private:
  void bits(std::uint32_t value, unsigned count);
  void code(std::uint32_t value, unsigned count);

  std::vector<std::uint8_t> out_;
  std::uint32_t pending_ = 0;
  unsigned pending_count_ = 0;
};

// Standard padded Base64 (the alphabet with + and /).
std::string base64_encode(std::span<const std::uint8_t> bytes);

// An encoded row: the JSON text compressed and then Base64-encoded.
std::string encode_v4_row(std::string_view json_text, RowCompression compression = RowCompression::raw_deflate,
                          int level = 6);

// The game's time of an observation as the addon records it ("2026-09-12 20:14:05"), in UTC.
std::string game_time(std::int64_t unix_seconds);

// A version-4 save text around the encoded rows, with an honest hash chain from the base "0badc0de".
// `extra` (whole members, each ending ",\n") goes in after the hashes.
std::string v4_save_text(const std::vector<std::string>& encoded, std::string_view install,
                         std::string_view extra = {});

// `count` bytes that do not compress and do not form a DEFLATE stream (a fixed pseudo-random
// sequence; the first byte selects the reserved block type 3).
std::vector<std::uint8_t> noise_bytes(std::size_t count);

}  // namespace quorvel::test_support
