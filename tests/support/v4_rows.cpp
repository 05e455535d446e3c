/*
 * Turns row text into the encoded rows of a version-4 save, and also makes streams a compressor
 * would not produce, for tests of how a reader refuses them. An ordinary row passes through
 * compress_row_bytes and base64_encode, and v4_save_text then chains the finished rows by hash.
 * FixedBlock keeps unfinished bits between calls, so its symbols, distances and extra bits must be
 * written in stream order and closed with end(). Failures of the compression libraries and codes
 * out of range are thrown.
 */
#include "support/v4_rows.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

#include <libdeflate.h>
#include <sodium.h>
#include <zlib.h>

#include "collection/seal.hpp"

namespace quorvel::test_support {

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const noexcept { libdeflate_free_compressor(compressor); }
};

}  // namespace

std::string game_time(std::int64_t unix_seconds) {
  // The calendar of <chrono> instead of gmtime_r, which Windows does not have.
  const std::chrono::sys_seconds when{std::chrono::seconds(unix_seconds)};
  // Floor, not truncation, keeps the time of day positive before 1970: -1 gives 1969-12-31
  // 23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(when - day);
  char text[48];
  const int size = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld",
                                 static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                                 static_cast<unsigned>(date.day()),
                                 static_cast<long long>(time.hours().count()),
                                 static_cast<long long>(time.minutes().count()),
                                 static_cast<long long>(time.seconds().count()));
  return std::string(text, static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> compress_row_bytes(std::string_view bytes, RowCompression compression, int level) {
  // Null for a level libdeflate does not know as well as for lack of memory; the deleter frees the
  // compressor on the throwing paths too.
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(level));
  if (!compressor) throw std::runtime_error("libdeflate_alloc_compressor failed");
  const bool raw = compression == RowCompression::raw_deflate;
  // Each format needs its own bound, as zlib adds a header and a checksum. With a buffer of that
  // size a result of 0, libdeflate's sign that the output did not fit, is not expected.
  const std::size_t bound = raw ? libdeflate_deflate_compress_bound(compressor.get(), bytes.size())
                                : libdeflate_zlib_compress_bound(compressor.get(), bytes.size());
  std::vector<std::uint8_t> out(bound);
  const std::size_t size =
      raw ? libdeflate_deflate_compress(compressor.get(), bytes.data(), bytes.size(), out.data(), out.size())
          : libdeflate_zlib_compress(compressor.get(), bytes.data(), bytes.size(), out.data(), out.size());
  if (size == 0) throw std::runtime_error("compression failed");
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> unfinished_deflate(std::string_view bytes) {
  z_stream z{};
  // Negative window bits ask zlib for raw DEFLATE, without header or checksum.
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound reckons with a single finishing call; the 64 spare bytes leave room for what the
  // sync flush adds.
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  // Released before the check, so that the throw does not leak zlib's state.
  deflateEnd(&z);
  if (status != Z_OK || z.avail_in != 0) throw std::runtime_error("deflate failed");
  return out;
}

// The three header bits leave pending_ at 3 with pending_count_ 3, so the first symbol starts
// inside the first byte. A block ended at once is the two bytes 03 00.
FixedBlock::FixedBlock() {
  bits(1, 1);  // the last block
  bits(1, 2);  // of the fixed codes
}

FixedBlock& FixedBlock::literals(std::string_view text) {
  // Without the cast a char above 0x7F could turn negative, then into a huge unsigned number that
  // symbol() refuses.
  for (const char c : text) symbol(static_cast<std::uint8_t>(c));
  return *this;
}

// The four ranges have codes of 8, 9, 7 and 8 bits. For example 'A' (65) is 0x71 in 8 bits, 200 is
// 0x1C8 in 9, 256 is 0 in 7 and 286 is 0xC6 in 8.
FixedBlock& FixedBlock::symbol(unsigned litlen) {
  if (litlen < 144) {
    code(0x30 + litlen, 8);
  } else if (litlen < 256) {
    code(0x190 + litlen - 144, 9);
  } else if (litlen < 280) {
    code(litlen - 256, 7);
  } else if (litlen < 288) {
    code(0xC0 + litlen - 280, 8);
  } else {
    throw std::invalid_argument("no such literal/length symbol");
  }
  return *this;
}

FixedBlock& FixedBlock::distance(unsigned code_number) {
  if (code_number >= 32) throw std::invalid_argument("no such distance code");
  code(code_number, 5);
  return *this;
}

// The count is not checked against the symbol before it; the caller must give the number of bits
// that symbol calls for. Higher bits of the value are dropped.
FixedBlock& FixedBlock::extra(std::uint32_t value, unsigned count) {
  bits(value, count);
  return *this;
}

// Call it once and last: the bytes are moved out and the header is written only by the
// constructor, so another block needs a new object. The unused high bits of the last byte are
// zero.
std::vector<std::uint8_t> FixedBlock::end() {
  symbol(256);
  if (pending_count_ > 0) out_.push_back(static_cast<std::uint8_t>(pending_));
  pending_ = 0;
  pending_count_ = 0;
  return std::move(out_);
}

// Fills each byte from its lowest bit; between calls fewer than 8 bits are pending.
void FixedBlock::bits(std::uint32_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    pending_ |= ((value >> i) & 1U) << pending_count_;
    if (++pending_count_ == 8) {
      out_.push_back(static_cast<std::uint8_t>(pending_));
      pending_ = 0;
      pending_count_ = 0;
    }
  }
}

// Huffman codes go out from their most significant bit, unlike every other field.
void FixedBlock::code(std::uint32_t value, unsigned count) {
  // Handing over one bit at a time turns the order round: 0x71 goes out as 0,1,1,1,0,0,0,1. After
  // the header, "A" and the end symbol make the bytes 73 04 00.
  for (unsigned i = count; i-- > 0;) bits((value >> i) & 1U, 1);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(size, '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(size - 1);  // the encoded length counts the terminating NUL
  return text;
}

std::string encode_v4_row(std::string_view json_text, RowCompression compression, int level) {
  return base64_encode(compress_row_bytes(json_text, compression, level));
}

std::string v4_save_text(const std::vector<std::string>& encoded, std::string_view install, std::string_view extra) {
  const std::string base = "0badc0de";
  std::string prev = base;
  std::string rows;
  std::string hashes;
  for (const std::string& row : encoded) {
    // Each hash covers the one before it and the encoded row, so changing or moving a row breaks
    // every later link. With no rows the head stays the base.
    prev = collection::chain_hash(prev, row);
    rows += "\"" + row + "\",";
    hashes += "\"" + prev + "\",";
  }
  // Nothing is escaped: Base64 holds no quote or backslash, but `install` and `extra` must already
  // be fit for the Lua text.
  return "QuorvelDB = {\n[\"version\"]=4,\n[\"build\"]=\"1.15.7.60000\",\n[\"interface\"]=16001,\n"
         "[\"install\"]=\"" + std::string(install) + "\",\n[\"chainBase\"]=\"" + base + "\",\n[\"chainHead\"]=\"" +
         prev + "\",\n[\"rows\"]={" + rows + "},\n[\"hashes\"]={" + hashes + "},\n" + std::string(extra) + "}\n";
}

std::vector<std::uint8_t> noise_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // The seed must not be zero, because these shifts and xors would then yield zeros for ever.
  // Being fixed, it gives the same bytes on each run.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<std::uint8_t>(state >> 56);
  }
  // BFINAL 1, BTYPE 11: a block type that does not exist. A zlib reader refuses 0xFF as CMF too.
  if (!bytes.empty()) bytes[0] = 0xFF;
  return bytes;
}

}  // namespace quorvel::test_support
