// The bounded inflater against zlib's streaming inflate, read byte for byte as the limit demands:
// the same end (finished, at the limit, broken) and the same bytes, for raw DEFLATE and zlib streams
// and any limit. The first two bytes pick the format and the limit; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "collection/inflate.hpp"

namespace {

using quorvel::collection::InflateEnd;
using quorvel::collection::InflateFormat;

struct Reference {
  InflateEnd end = InflateEnd::broken;
  std::vector<std::uint8_t> bytes;
};

// zlib with an output buffer of exactly `limit` bytes: the stream is read until it ends, fails, or
// fills the buffer.
Reference zlib_reference(const std::uint8_t* data, std::size_t size, InflateFormat format, std::size_t limit) {
  Reference out;
  out.bytes.resize(limit);
  z_stream z{};
  if (inflateInit2(&z, format == InflateFormat::raw_deflate ? -MAX_WBITS : MAX_WBITS) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.bytes.data();
  z.avail_out = static_cast<uInt>(limit);
  const int status = inflate(&z, Z_FINISH);
  const std::size_t produced = limit - z.avail_out;
  inflateEnd(&z);
  out.bytes.resize(produced);
  if (status == Z_STREAM_END) {
    out.end = InflateEnd::finished;
  } else if (produced == limit) {
    out.end = InflateEnd::at_limit;
  } else {
    out.end = InflateEnd::broken;
    out.bytes.clear();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const InflateFormat format = data[0] & 1 ? InflateFormat::zlib : InflateFormat::raw_deflate;
  // Limits from 1 byte to 256 KiB, the small ones most often.
  const std::size_t limit = 1 + (static_cast<std::size_t>(data[1]) * data[1] * 4);
  const std::uint8_t* stream = data + 2;
  const std::size_t stream_size = size - 2;

  const Reference expected = zlib_reference(stream, stream_size, format, limit);
  quorvel::collection::Inflater inflater;
  const auto got = inflater.inflate({stream, stream_size}, format, limit);
  if (got.end != expected.end) std::abort();
  if (got.bytes.size() != expected.bytes.size() ||
      (!expected.bytes.empty() && std::memcmp(got.bytes.data(), expected.bytes.data(), expected.bytes.size()) != 0)) {
    std::abort();
  }
  std::vector<std::uint8_t> fixed(limit);
  const auto into = inflater.inflate_into({stream, stream_size}, format, fixed);
  if (into.end != expected.end || into.bytes.size() != expected.bytes.size()) std::abort();
  return 0;
}
