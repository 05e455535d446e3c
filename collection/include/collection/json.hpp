#pragma once
// The JSON value model shared by the whole program.
//
// A number keeps one of three representations: unsigned 64-bit integer, signed 64-bit integer
// (negative values only) or 64-bit float. A float never counts as an integer, even when whole.
// Objects keep their keys in ascending byte order (nlohmann::json's std::map).

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::collection {

using Json = nlohmann::json;

// An unsigned 64-bit integer. A signed integer is never "unsigned", whatever its value.
inline bool is_unsigned_integer(const Json& value) noexcept { return value.is_number_unsigned(); }

// Either integer representation; never a float.
inline bool is_integer(const Json& value) noexcept { return value.is_number_integer(); }

// Builds a number the way the model keeps it: non-negative integers are unsigned, negative ones signed.
inline Json make_integer(std::int64_t value) {
  return value < 0 ? Json(value) : Json(static_cast<std::uint64_t>(value));
}

// Compact text: no spaces, keys sorted. Strings in the model are valid UTF-8, so this never throws
// for values the library builds; foreign bytes are replaced rather than thrown on.
inline std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Two-space indentation, keys sorted, no final newline.
inline std::string to_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quorvel::collection
