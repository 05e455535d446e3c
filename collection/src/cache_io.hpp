#pragma once
// Shared by the cache readers and writers (internal to the collection library): little-endian
// integers and the failure result.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "collection/bytes.hpp"

namespace quorvel::collection::detail {

inline std::uint32_t load_u32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void store_u32(std::uint8_t* p, std::uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace quorvel::collection::detail
