#include "collection/inflate.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <libdeflate.h>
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

}  // namespace

Inflater::Inflater() : decompressor_(libdeflate_alloc_decompressor()) {
  if (decompressor_ == nullptr) throw std::bad_alloc();
}

Inflater::~Inflater() { libdeflate_free_decompressor(decompressor_); }

void Inflater::reserve(std::size_t size, std::size_t keep) {
  if (size <= capacity_) return;
  auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  if (keep > 0) std::memcpy(bigger.get(), buffer_.get(), keep);
  buffer_ = std::move(bigger);
  capacity_ = size;
}

Inflated Inflater::inflate(ByteView stream, InflateFormat format, std::size_t limit) {
  // The whole-buffer decompressor is fast, but it cannot stop after a given number of bytes: it
  // fails a stream that would write past its buffer, or that breaks after filling it. Whatever it
  // does not finish is read again by the streaming decompressor, which stops exactly at the limit.
  std::size_t room = first_room(stream.size(), limit);
  for (;;) {
    reserve(room, 0);
    std::size_t produced = 0;
    const libdeflate_result result =
        format == InflateFormat::raw_deflate
            ? libdeflate_deflate_decompress(decompressor_, stream.data(), stream.size(), buffer_.get(), room, &produced)
            : libdeflate_zlib_decompress(decompressor_, stream.data(), stream.size(), buffer_.get(), room, &produced);
    if (result == LIBDEFLATE_SUCCESS) return {InflateEnd::finished, ByteView(buffer_.get(), produced)};
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room == limit) return inflate_streaming(stream, format, limit, {});
    room = grown(room, limit);
  }
}

Inflated Inflater::inflate_into(ByteView stream, InflateFormat format, std::span<std::uint8_t> out) {
  std::size_t produced = 0;
  const libdeflate_result result =
      format == InflateFormat::raw_deflate
          ? libdeflate_deflate_decompress(decompressor_, stream.data(), stream.size(), out.data(), out.size(), &produced)
          : libdeflate_zlib_decompress(decompressor_, stream.data(), stream.size(), out.data(), out.size(), &produced);
  if (result == LIBDEFLATE_SUCCESS) return {InflateEnd::finished, ByteView(out.data(), produced)};
  return inflate_streaming(stream, format, out.size(), out);
}

Inflated Inflater::inflate_streaming(ByteView stream, InflateFormat format, std::size_t limit,
                                     std::span<std::uint8_t> fixed) {
  z_stream z{};
  if (inflateInit2(&z, format == InflateFormat::raw_deflate ? -MAX_WBITS : MAX_WBITS) != Z_OK) throw std::bad_alloc();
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
    status = ::inflate(&z, Z_NO_FLUSH);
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
  inflateEnd(&z);
  if (status == Z_STREAM_END) return {InflateEnd::finished, ByteView(buffer, produced)};
  if (produced == limit) return {InflateEnd::at_limit, ByteView(buffer, produced)};
  return {InflateEnd::broken, {}};
}

}  // namespace quorvel::collection
