#pragma once
// Bounded DEFLATE inflation, the one decompressor of the library: version-4 rows and cache bundles.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "collection/bytes.hpp"

struct z_stream_s;

namespace quorvel::collection {

enum class InflateFormat { raw_deflate, zlib };

// How a bounded inflation ended.
enum class InflateEnd {
  finished,  // the stream ended within the limit; the bytes are all it holds
  at_limit,  // the limit was reached before the stream ended; the rest was never looked at
  broken     // the stream failed before its end and before the limit; no bytes
};

struct Inflated {
  InflateEnd end = InflateEnd::broken;
  ByteView bytes;  // borrowed from the Inflater, valid until its next call
};

// Inflates one stream from its start and stops at its end or once `limit` bytes have come out,
// whichever comes first, so an error in the stream after the limit goes unseen and input after the
// stream's end is ignored. At most `limit` bytes of output are ever held, and a short stream does not
// cost the whole limit. One Inflater serves any number of streams, one at a time; it keeps its
// decompressor and output buffer between them.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  Inflated inflate(ByteView stream, InflateFormat format, std::size_t limit);

  // The same into the caller's buffer, whose size is the limit; the bytes are a view of its start.
  Inflated inflate_into(ByteView stream, InflateFormat format, std::span<std::uint8_t> out);

 private:
  // Makes room for `size` bytes of output, keeping the first `keep` bytes.
  void reserve(std::size_t size, std::size_t keep);
  // Both calls: into `fixed` when given (its size is the limit), else into the own buffer.
  Inflated inflate_bounded(ByteView stream, InflateFormat format, std::size_t limit, std::span<std::uint8_t> fixed);

  std::unique_ptr<z_stream_s> stream_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace quorvel::collection
