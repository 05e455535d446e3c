#include "collection/inflate.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <zlib.h>

namespace quorvel::collection {

namespace {

// The first output buffer of a stream: a few times its compressed size, at least 64 KiB, never
// above the limit. Most streams fit at once.
std::size_t first_room(std::size_t compressed, std::size_t limit) {
  const std::size_t guess = compressed > SIZE_MAX / 4 ? SIZE_MAX : std::max<std::size_t>(compressed * 4, 65536);
  return std::min(limit, guess);
}

std::size_t grown(std::size_t room, std::size_t limit) { return room > limit / 4 ? limit : room * 4; }

int window_bits(InflateFormat format) { return format == InflateFormat::raw_deflate ? -MAX_WBITS : MAX_WBITS; }

}  // namespace

// zlib is the one decoder, for every limit: libdeflate's whole-buffer decoder is faster but lets a
// few invalid codes through (the length symbols 286 and 287 among them), so a corrupt row could
// read as sound, and only when the limit left room for its whole output. Held to zlib by the
// inflater test's sound, cut and bit-flipped streams, libdeflate 1.14 gave another verdict on about
// one stream in fifty: it finished streams that zlib refuses, ran past the limit where zlib stopped
// at a fault, and refused streams that zlib inflated up to the limit; each of these changes what the
// save check answers for a damaged row.
Inflater::Inflater() : stream_(std::make_unique<z_stream>()) {
  if (inflateInit2(stream_.get(), MAX_WBITS) != Z_OK) throw std::bad_alloc();
}

Inflater::~Inflater() { inflateEnd(stream_.get()); }

void Inflater::reserve(std::size_t size, std::size_t keep) {
  if (size <= capacity_) return;
  auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  if (keep > 0) std::memcpy(bigger.get(), buffer_.get(), keep);
  buffer_ = std::move(bigger);
  capacity_ = size;
}

Inflated Inflater::inflate(ByteView stream, InflateFormat format, std::size_t limit) {
  return inflate_bounded(stream, format, limit, {});
}

Inflated Inflater::inflate_into(ByteView stream, InflateFormat format, std::span<std::uint8_t> out) {
  return inflate_bounded(stream, format, out.size(), out);
}

Inflated Inflater::inflate_bounded(ByteView stream, InflateFormat format, std::size_t limit,
                                   std::span<std::uint8_t> fixed) {
  z_stream& z = *stream_;
  // The state and its window are kept from stream to stream; a reset costs no allocation.
  if (inflateReset2(&z, window_bits(format)) != Z_OK) throw std::bad_alloc();
  std::size_t room = fixed.empty() ? first_room(stream.size(), limit) : limit;
  std::size_t produced = 0;
  std::size_t consumed = 0;
  int status = Z_OK;
  std::uint8_t* buffer = fixed.data();
  for (;;) {
    if (fixed.empty()) {
      reserve(room, produced);
      buffer = buffer_.get();
    }
    // zlib counts in 32-bit units: feed and drain at most that much per call.
    const std::size_t in_chunk = std::min<std::size_t>(stream.size() - consumed, UINT_MAX);
    const std::size_t out_chunk = std::min<std::size_t>(room - produced, UINT_MAX);
    z.next_in = const_cast<Bytef*>(stream.data() + consumed);
    z.avail_in = static_cast<uInt>(in_chunk);
    z.next_out = buffer + produced;
    z.avail_out = static_cast<uInt>(out_chunk);
    // Z_FINISH spares zlib the copy of its output into the window when the stream ends within the
    // room given; when it does not, zlib keeps the window and goes on at the next call.
    status = ::inflate(&z, Z_FINISH);
    consumed += in_chunk - z.avail_in;
    produced += out_chunk - z.avail_out;
    if (status == Z_STREAM_END || produced == limit) break;
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    if (z.avail_out == 0) {
      if (produced == room) room = grown(room, limit);
      continue;
    }
    // Neither output room nor an error stopped it: the input ran out before the stream's end.
    if (consumed == stream.size()) break;
  }
  if (status == Z_STREAM_END) return {InflateEnd::finished, ByteView(buffer, produced)};
  if (produced == limit) return {InflateEnd::at_limit, ByteView(buffer, produced)};
  return {InflateEnd::broken, {}};
}

}  // namespace quorvel::collection
