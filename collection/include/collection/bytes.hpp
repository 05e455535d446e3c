#pragma once
// Byte buffers of the cache readers: borrowed views in, owned byte strings out.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel::collection {

using ByteView = std::span<const std::uint8_t>;
using ByteString = std::vector<std::uint8_t>;

// The bytes of a text, for callers that hold file contents in a std::string.
inline ByteView as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes as a text, for callers that read text fields out of a byte buffer.
inline std::string_view as_text(ByteView bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace quorvel::collection
